# `make` builds both setups into dist/ with SHA256SUMS and manifest.json,
# signed when TIRVANTA_SIGN_CERT and TIRVANTA_SIGN_KEY are set (see
# tools/make-release.sh); `make check` also builds and runs every test. Each
# first installs what it needs and the machine lacks (tools/install-deps.sh).
# `make pictures` makes the pictures of docs/user-guide.md again; `make fuzz`
# fuzzes each reader of outside input for FUZZ_SECONDS and prints what it found.
BUILD_DIR ?= build
CMAKE_OPTIONS ?=
FUZZ_SECONDS ?= 300

.PHONY: all check build pictures fuzz clean

all:
	$(MAKE) build DEPENDENCIES=build TESTING=OFF

check:
	$(MAKE) build DEPENDENCIES=test TESTING=ON
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel 2

# The user guide's pictures of every dialog, taken again from the built setup under Wine.
pictures:
	$(MAKE) build DEPENDENCIES=test TESTING=ON
	/usr/bin/python3 tools/dialog-pictures/make_pictures.py \
		--setup $(BUILD_DIR)/setups/VimraSardenioSetup.exe \
		--test-programs $(BUILD_DIR)/setups/test-programs \
		--inspector $(BUILD_DIR)/inspect-setup \
		--wshom $(BUILD_DIR)/tests/engine/wshom/wshom.ocx \
		--work $(BUILD_DIR)/dialog-pictures

# Each fuzz target (fuzz/) for FUZZ_SECONDS: its executions and findings.
fuzz:
	$(MAKE) build DEPENDENCIES=test TESTING=ON
	/usr/bin/python3 fuzz/run_fuzzers.py $(BUILD_DIR) --seconds $(FUZZ_SECONDS)

build:
	tools/install-deps.sh $(DEPENDENCIES)
	cmake -S . -B $(BUILD_DIR) $(CMAKE_OPTIONS) -DBUILD_TESTING=$(TESTING)
	cmake --build $(BUILD_DIR) --parallel
	tools/make-release.sh $(BUILD_DIR) dist

clean:
	rm -rf $(BUILD_DIR) dist
