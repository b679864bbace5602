# `make` builds both setups into dist/ with SHA256SUMS and manifest.json,
# signed when TIRVANTA_SIGN_CERT and TIRVANTA_SIGN_KEY are set (see
# tools/make-release.sh); `make check` also builds and runs every test. Each
# first installs what it needs and the machine lacks (tools/install-deps.sh).
BUILD_DIR ?= build
CMAKE_OPTIONS ?=

.PHONY: all check build clean

all:
	$(MAKE) build DEPENDENCIES=build TESTING=OFF

check:
	$(MAKE) build DEPENDENCIES=test TESTING=ON
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel 2

build:
	tools/install-deps.sh $(DEPENDENCIES)
	cmake -S . -B $(BUILD_DIR) $(CMAKE_OPTIONS) -DBUILD_TESTING=$(TESTING)
	cmake --build $(BUILD_DIR) --parallel
	tools/make-release.sh $(BUILD_DIR) dist

clean:
	rm -rf $(BUILD_DIR) dist
