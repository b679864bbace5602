# `make` builds both setups into dist/ (DIST_DIR) with SHA256SUMS and manifest.json,
# signed when the signing settings are set (a key on a token, a sign command
# or a key in a file: see tools/make-release/make_release.py); `make check` also builds and
# runs every test. Each first installs what it needs and the machine lacks
# (tools/install-deps.sh).
# `make pictures` makes the pictures of docs/user-guide.md again, `make pictures APP=SLUG OUT=DIR`
# one app's own boxes; `make fuzz` fuzzes each reader of outside input for FUZZ_SECONDS and prints
# what it found.
# `make new-app` makes a new app's profile folder (see below); `make windows-kit` the
# zip of the test run on Windows. `make bench`, `make fresh-debian` and `make cmdlet-table` run a
# benchmark, a command in a fresh Debian and the maker of the syntax check's table of cmdlets (below).
# A publisher sees the lines that concern them: the release's, and a refusal or failure with the
# line saying what failed last; the configure and build steps' progress goes to logs in BUILD_DIR.
BUILD_DIR ?= build
DIST_DIR ?= dist
CMAKE_OPTIONS ?=
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?=
BENCH_OPTIONS ?=
RUN ?= make
DEPENDENCIES ?= build
TESTING ?= OFF

# A value given on make's command line, empty otherwise: NAME in particular is
# set in some shells' environment and is no app's name.
command_line_value = $(if $(filter command line,$(origin $(1))),$($(1)))
# The app whose boxes `make pictures` takes (APP), and where they go (OUT): the user guide's own by default.
guide_app = VimraSardenio
picture_app = $(or $(call command_line_value,APP),$(guide_app))
picture_out = $(or $(call command_line_value,OUT),$(if $(filter $(guide_app),$(picture_app)),docs/pictures))

MAKEFLAGS += --no-print-directory

# make's own settings, each judged before any recipe runs; a refusal names the setting, its value and the
# rule, in one line. (CMake judges its own, those of CMAKE_OPTIONS: cmake/BuildSettings.cmake.)
comma := ,
refuse = $(error $(1)='$(2)': $(3))
# A folder's absolute path with one '/' at its end, "/" for the root.
folder_path = $(patsubst %/,%,$(abspath $(1)))/
# Non-empty when the folder $(1) is the folder $(2) or inside it.
within = $(filter $(call folder_path,$(2))%,$(call folder_path,$(1)))
without_digits = $(subst 0,,$(subst 1,,$(subst 2,,$(subst 3,,$(subst 4,,$(subst 5,,$(subst 6,,$(subst 7,,$(subst \
	8,,$(subst 9,,$(1)))))))))))
not_one_word = $(filter-out 1,$(words $(1)))
check_one_of = $(if $(call not_one_word,$($(1)))$(filter-out $(2),$($(1))),$(call refuse,$(1),$($(1)),is none of: $(2)))
check_seconds = $(if $(call not_one_word,$($(1)))$(call without_digits,$($(1)))$(if $(subst 0,,$($(1))),,0),$(call \
	refuse,$(1),$($(1)),is no whole number of seconds above 0))
check_folder = $(if $(call not_one_word,$($(1))),$(call refuse,$(1),$($(1)),is not the path of one folder \
	without blanks))$(if $(call within,$(CURDIR),$($(1))),$(call refuse,$(1),$($(1)),is the source tree or holds \
	it: the build's folders are its own))
$(call check_one_of,DEPENDENCIES,build test)
$(call check_one_of,TESTING,ON OFF)
$(call check_seconds,FUZZ_SECONDS)
$(call check_folder,BUILD_DIR)
$(call check_folder,DIST_DIR)
# The release replaces DIST_DIR whole: never the build tree, nor a folder of other files.
$(if $(call within,$(DIST_DIR),$(BUILD_DIR))$(call within,$(BUILD_DIR),$(DIST_DIR)),$(call \
	refuse,DIST_DIR,$(DIST_DIR),is BUILD_DIR ($(BUILD_DIR))$(comma) inside it or holds it; the release replaces \
	DIST_DIR whole))
$(if $(wildcard $(DIST_DIR)/*),$(if $(wildcard $(DIST_DIR)/manifest.json),,$(call refuse,DIST_DIR,$(DIST_DIR),holds \
	files but no manifest.json; the release replaces DIST_DIR whole$(comma) so it is a new or empty folder or a \
	release)))
ifneq ($(filter bench,$(MAKECMDGOALS)),)
$(call check_one_of,BENCH,$(basename $(notdir $(wildcard bench/*.py))))
endif
ifneq ($(filter fresh-debian,$(MAKECMDGOALS)),)
$(call check_one_of,RELEASE,bookworm trixie)
endif
ifneq ($(filter cmdlet-table,$(MAKECMDGOALS)),)
$(if $(call not_one_word,$(CMDLETS)),$(call refuse,CMDLETS,$(CMDLETS),names no file: CMDLETS=PATH is cmdlets.json$(comma) \
	Microsoft's reference of Windows PowerShell 5.1's cmdlets as data))
endif
ifneq ($(filter pictures,$(MAKECMDGOALS)),)
$(if $(and $(filter 1,$(words $(picture_app))),$(wildcard profiles/$(picture_app)/profile.txt)),,$(call \
	refuse,APP,$(picture_app),is no app: APP is the slug of a folder of \
	profiles/))
$(if $(call not_one_word,$(picture_out)),$(call refuse,OUT,$(picture_out),names no folder: the pictures of \
	APP=$(picture_app) go to OUT=DIR$(comma) one path without blanks (docs/pictures holds $(guide_app)'s)))
endif

# The build tree configured, its progress in configure.log; a refusal of a setting or another failure ends
# with the line that says so.
configure = mkdir -p $(BUILD_DIR) && cmake -S . -B $(BUILD_DIR) $(CMAKE_OPTIONS) $(1) >$(BUILD_DIR)/configure.log || \
	{ echo "make: the setups were not built: the configure step stopped (see the lines above and \
	$(BUILD_DIR)/configure.log)" >&2; exit 1; }
# Targets of the configured tree built (all of them without $(1)), their progress in build.log.
build_targets = cmake --build $(BUILD_DIR) --parallel $(if $(1),--target $(1)) >$(BUILD_DIR)/build.log || \
	{ echo "make: the setups were not built: see the lines above (the build's log: $(BUILD_DIR)/build.log)" >&2; \
	exit 1; }

.PHONY: all check build release pictures fuzz bench fresh-debian cmdlet-table new-app windows-kit clean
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

all: build release

check: DEPENDENCIES = test
check: TESTING = ON
check: build release
	@ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel 3

# The pictures of every box of a built setup, taken under Wine (tools/dialog-pictures/): the user guide's
# (docs/pictures/, of VimraSardenio), or with APP=SLUG OUT=DIR those of one app into DIR. The display and
# Wine's processes of the run end with it.
pictures:
	@$(MAKE) build DEPENDENCIES=test TESTING=ON
	@/usr/bin/python3 tools/dialog-pictures/make_pictures.py \
		--setup $(BUILD_DIR)/setups/$(picture_app)Setup.exe \
		--test-programs $(BUILD_DIR)/setups/test-programs \
		--inspector $(BUILD_DIR)/inspect-setup \
		--wine-dlls $(BUILD_DIR)/tests/engine/wine-dlls \
		--work $(BUILD_DIR)/dialog-pictures \
		--out $(picture_out)

# The Windows test kit: the built setups, the test run of tests/windows-kit/ and the test programs it answers
# boxes with, in one zip, $(BUILD_DIR)/windows-kit.zip, to run on a Windows PC (its README.txt says how).
windows-kit:
	@$(MAKE) build CMAKE_OPTIONS="$(CMAKE_OPTIONS) -DTIRVANTA_KIT_PROGRAMS=ON"
	@/usr/bin/python3 tools/windows-kit/make_kit.py $(BUILD_DIR)

# Each fuzz target (fuzz/), or those of FUZZ_TARGETS, for FUZZ_SECONDS: its executions and findings.
fuzz:
	@$(MAKE) build DEPENDENCIES=test TESTING=ON
	@/usr/bin/python3 fuzz/run_fuzzers.py $(BUILD_DIR) --seconds $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# One benchmark of bench/, BENCH=setup_sizes, logo_fit, peer_sizes or first_question, with its own options
# (BENCH_OPTIONS), on what make (or make check) built: it prints its figures (docs/benchmarks.md).
bench:
	@/usr/bin/python3 bench/$(BENCH).py $(BENCH_OPTIONS)

# RUN (make by default) in a copy of this tree on a fresh, minimal Debian RELEASE, bookworm or trixie, as root
# (tools/fresh-debian/): make fresh-debian RELEASE=trixie RUN='make check'. Its root and log go to
# BUILD_DIR/fresh-debian/RELEASE.
fresh-debian:
	@/usr/bin/python3 tools/fresh-debian/fresh_debian.py --release $(RELEASE) --work $(BUILD_DIR)/fresh-debian/$(RELEASE) \
		$(RUN)

# The syntax check's table of Windows PowerShell 5.1's cmdlets (tests/script/WindowsPowerShell51Cmdlets.json)
# made again from CMDLETS, Microsoft's reference for 5.1 as cmdlets.json (tools/windows-powershell/).
cmdlet-table:
	@/usr/bin/python3 tools/windows-powershell/make_cmdlet_table.py $(CMDLETS)

# A new app's profile folder, profiles/SLUG/, from its values and one picture
# (tools/new-app/new_app.py), judged by the build's own checks; the build tree
# is configured again after, so that it lists the new app:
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
	@tools/install-deps.sh new-app $(BUILD_DIR)/install-deps.log
	@$(call configure,$(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DBUILD_TESTING=OFF))
	@$(call build_targets,make-setup-payload)
	@/usr/bin/python3 tools/new-app/new_app.py --build-dir $(BUILD_DIR) --name "$$NEW_APP_NAME" \
		--slug "$$NEW_APP_SLUG" --path "$$NEW_APP_URL_PATH" --logo "$$NEW_APP_LOGO" \
		$${NEW_APP_LOGO16:+--logo16 "$$NEW_APP_LOGO16"}
	@$(call configure)

build:
	@tools/install-deps.sh $(DEPENDENCIES) $(BUILD_DIR)/install-deps.log
	@$(call configure,-DBUILD_TESTING=$(TESTING))
	@$(call build_targets)

# The built setups into DIST_DIR, signed when the signing settings are set.
release:
	@/usr/bin/python3 tools/make-release/make_release.py $(BUILD_DIR) $(DIST_DIR)

clean:
	rm -rf $(BUILD_DIR) $(DIST_DIR)
