# The two commands a newcomer needs: `make run` and `make test`. Both install
# what is missing first, so a fresh Debian 12 machine needs nothing else.

PRESET ?= default
BUILD  := build
ASAN_BUILD := build-asan

.PHONY: all deps configure build run test test-linux windows test-windows screenshot-windows test-asan fuzz soak bench screenshot format clean package package-check install uninstall

all: build

deps:
	@tools/setup-deps.sh

configure: deps
	@cmake --preset $(PRESET)

build: configure
	@cmake --build --preset $(PRESET)

# Only the two programs of the demo: the tests and benchmarks are left for
# `make test` and `make bench`. Without a display it stops before building,
# with the script's one line (through $(error), so make adds no line of its own).
DISPLAY_PROBLEM = $(shell tools/run-demo.sh --check-display 2>&1)
run:
	$(if $(DISPLAY_PROBLEM),$(error $(DISPLAY_PROBLEM)))
	@$(MAKE) --no-print-directory configure
	@cmake --build --preset $(PRESET) --target ktbctl ktbsim
	@tools/run-demo.sh $(BUILD)

# Every test: the Linux programs', then the Windows programs' under Wine.
test: test-linux test-windows

test-linux: build
	@ctest --preset $(PRESET) -j2

# The Windows programs, cross-built with mingw-w64 into build-windows/.
WINDOWS_BUILD := build-windows
windows:
	@tools/setup-deps.sh windows
	@cmake --preset windows
	@cmake --build --preset windows

# Their tests under Wine, in a prefix of the build's own, on a virtual display.
test-windows: windows
	@tools/windows-tests.sh $(WINDOWS_BUILD)

screenshot-windows: windows
	@tools/screenshot-windows.sh $(WINDOWS_BUILD) docs/screenshot-windows.png

# Any sanitizer report fails the test that caused it: ASan and UBSan stop at the
# first error, LeakSanitizer checks every process that exits normally, with the
# leaks of system libraries listed (and explained) in .ci/lsan.supp.
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test-asan: deps
	@cmake --preset asan
	@cmake --build --preset asan
	@$(SANITIZER_ENV) ctest --preset asan -j2

# Each libFuzzer target for FUZZ_SECONDS (clang, in build-fuzz/).
FUZZ_SECONDS ?= 60
fuzz:
	@tools/setup-deps.sh fuzz
	@cmake --preset fuzz
	@cmake --build --preset fuzz
	@fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# `make soak N=1000`: N presses of "Send Now" in one running program, every byte checked.
N ?= 100
soak: build
	@tools/setup-deps.sh soak
	@tools/soak.sh $(BUILD) $(N)

bench: build
	@bench/run.sh $(BUILD)

screenshot: build
	@tools/screenshot.sh $(BUILD) docs/screenshot.png
	@$(BUILD)/tests/desktop/test_portlistx/test_portlistx --screenshot $(CURDIR)/docs/screenshot-portlist.png >/dev/null

# A Debian package of the programs, launcher, icons, metainfo, man pages,
# copyright and changelog: build-package/ktbctl_<version>_<arch>.deb, built in
# its own folder with Debian's hardening flags, its Depends worked out by
# dpkg-shlibdeps. `make package-check` lints it and fails on any lintian error.
PACKAGE_BUILD := build-package
package: deps
	@tools/build-package.sh $(PACKAGE_BUILD)

package-check: package
	@tools/setup-deps.sh package
	@tools/check-package.sh $(PACKAGE_BUILD)/ktbctl_*.deb

# `make install PREFIX=/usr DESTDIR=/tmp/stage` stages an installation.
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# `make uninstall DESTDIR=/tmp/stage` removes what the last `make install` (or
# `cmake --install build`) installed, from build/install_manifest.txt.
uninstall:
	@DESTDIR=$(DESTDIR) tools/uninstall.sh $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz $(PACKAGE_BUILD) $(WINDOWS_BUILD)
