#!/usr/bin/env bash
# `make package`: the Debian package, built as a distribution builds it, in a
# build folder of its own (build-package/ by default) so the developer build
# keeps its flags:
# - Release, with the compiler and linker flags of dpkg-buildflags and every
#   hardening feature on (fortify, stack protector, relro, bindnow, PIE);
# - warnings stay warnings: a new compiler's false positive must not stop a
#   package build, the developer and CI builds still treat them as errors;
# - no tests, which the package does not contain.
# Prints the path of the package as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

# Run from the source folder: the flags map its path to "." in the debug
# information, so the binaries do not depend on where the tree was checked out.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"

# CMake takes CXXFLAGS and LDFLAGS from the environment only at the first
# configure and knows no CPPFLAGS (where _FORTIFY_SOURCE is), so the flags are
# passed explicitly, which also refreshes them in an existing build folder.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_STRIP:FILEPATH="$PWD/tools/debian-strip.sh" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build"

# A package left from another version would be taken for this one.
rm -f "$build"/ktbctl_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/ktbctl_*.deb
