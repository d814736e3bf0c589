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

# Xvfb picks a free number and tells it on descriptor 3 once it accepts
# connections, so the tests never draw on anyone else's display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# A server left from an earlier run would keep its desktop on that run's display.
wineserver -k 2>/dev/null || true
"$(dirname "$0")/wine-prefix.sh" "$build"
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
