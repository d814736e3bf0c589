#!/usr/bin/env bash
# Runs the Windows programs' tests under Wine, on a virtual display of their own
# (Wine draws every window on an X server, and the window tests need one):
#   tools/windows-tests.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail

build=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all

work=$(mktemp -d)
cleanup() {
    # Wine's server and its background programs belong to this display: they
    # go with it.
    wineserver -k 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work" 1024x768x24

# A server left from an earlier run would keep its desktop on that run's display.
wineserver -k 2>/dev/null || true
"$(dirname "$0")/wine-prefix.sh" "$build"
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
