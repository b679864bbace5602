# `make` builds both setups into dist/ (DIST_DIR) with SHA256SUMS and manifest.json,
# signed when the signing settings are set (a key on a token, a sign command
# or a key in a file: see tools/make-release/make_release.py); `make check` also builds and
# runs every test. Each first installs what it needs and the machine lacks
# (tools/install-deps.sh).
# `make pictures` makes the pictures of docs/user-guide.md again; `make fuzz`
# fuzzes each reader of outside input for FUZZ_SECONDS and prints what it found.
# `make new-app` makes a new app's profile folder (see below); `make windows-kit` the
# zip of the test run on Windows.
BUILD_DIR ?= build
DIST_DIR ?= dist
CMAKE_OPTIONS ?=
FUZZ_SECONDS ?= 300
DEPENDENCIES ?= build
TESTING ?= OFF

.PHONY: all check build release pictures fuzz new-app windows-kit clean
# The tools import the Python code they share with the tests by name.
export PYTHONPATH := $(CURDIR)/pylib
# One step after the other: the release follows the build.
.NOTPARALLEL:

# The signing password or PIN reaches the release step alone: no other
# recipe's programs (the installer of dependencies, cmake, the compilers) get
# it in their environment. A prerequisite would share the release's
# environment, so the release has none; `all` and `check` order the two.
unexport TIRVANTA_SIGN_PASSWORD
release: private export TIRVANTA_SIGN_PASSWORD := $(value TIRVANTA_SIGN_PASSWORD)

# A value given on make's command line, empty otherwise: NAME in particular is
# set in some shells' environment and is no app's name.
command_line_value = $(if $(filter command line,$(origin $(1))),$($(1)))

all: build release

check: DEPENDENCIES = test
check: TESTING = ON
check: build release
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel 3

# The user guide's pictures of every dialog, taken again from the built setup under Wine.
pictures:
	$(MAKE) build DEPENDENCIES=test TESTING=ON
	/usr/bin/python3 tools/dialog-pictures/make_pictures.py \
		--setup $(BUILD_DIR)/setups/VimraSardenioSetup.exe \
		--test-programs $(BUILD_DIR)/setups/test-programs \
		--inspector $(BUILD_DIR)/inspect-setup \
		--wine-dlls $(BUILD_DIR)/tests/engine/wine-dlls \
		--work $(BUILD_DIR)/dialog-pictures

# The Windows test kit: the built setups, the test run of tests/windows-kit/ and the test programs it answers
# boxes with, in one zip, $(BUILD_DIR)/windows-kit.zip, to run on a Windows PC (its README.txt says how).
windows-kit:
	$(MAKE) build CMAKE_OPTIONS="$(CMAKE_OPTIONS) -DTIRVANTA_KIT_PROGRAMS=ON"
	/usr/bin/python3 tools/windows-kit/make_kit.py $(BUILD_DIR)

# Each fuzz target (fuzz/) for FUZZ_SECONDS: its executions and findings.
fuzz:
	$(MAKE) build DEPENDENCIES=test TESTING=ON
	/usr/bin/python3 fuzz/run_fuzzers.py $(BUILD_DIR) --seconds $(FUZZ_SECONDS)

# A new app's profile folder, profiles/SLUG/, from its values and one picture
# (tools/new-app/new_app.py), judged by the build's own checks:
#   make new-app NAME='Kasir Toko' SLUG=KasirToko URL_PATH=/kasir-toko LOGO=art/kasir.svg [LOGO16=art/kasir-16.png]
new-app: export NEW_APP_NAME = $(call command_line_value,NAME)
new-app: export NEW_APP_SLUG = $(call command_line_value,SLUG)
new-app: export NEW_APP_URL_PATH = $(call command_line_value,URL_PATH)
new-app: export NEW_APP_LOGO = $(call command_line_value,LOGO)
new-app: export NEW_APP_LOGO16 = $(call command_line_value,LOGO16)
new-app:
	@[ -n "$$NEW_APP_NAME" ] && [ -n "$$NEW_APP_SLUG" ] && [ -n "$$NEW_APP_URL_PATH" ] && [ -n "$$NEW_APP_LOGO" ] || \
		{ echo "usage: make new-app NAME='Kasir Toko' SLUG=KasirToko URL_PATH=/kasir-toko LOGO=PICTURE [LOGO16=PICTURE]" >&2; \
		  exit 2; }
	tools/install-deps.sh new-app
	cmake -S . -B $(BUILD_DIR) $(CMAKE_OPTIONS) $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
	cmake --build $(BUILD_DIR) --target make-setup-payload
	/usr/bin/python3 tools/new-app/new_app.py --build-dir $(BUILD_DIR) --name "$$NEW_APP_NAME" \
		--slug "$$NEW_APP_SLUG" --path "$$NEW_APP_URL_PATH" --logo "$$NEW_APP_LOGO" \
		$${NEW_APP_LOGO16:+--logo16 "$$NEW_APP_LOGO16"}

build:
	tools/install-deps.sh $(DEPENDENCIES)
	cmake -S . -B $(BUILD_DIR) $(CMAKE_OPTIONS) -DBUILD_TESTING=$(TESTING)
	cmake --build $(BUILD_DIR) --parallel

# The built setups into DIST_DIR, signed when the signing settings are set.
release:
	/usr/bin/python3 tools/make-release/make_release.py $(BUILD_DIR) $(DIST_DIR)

clean:
	rm -rf $(BUILD_DIR) $(DIST_DIR)
