#!/usr/bin/env bash
# Takes a picture of the Windows program's window under Wine, on a virtual
# display of its own:
#   tools/screenshot-windows.sh BUILD_DIR OUTPUT.png
# Wine draws the window's frame and caption itself inside a Wine desktop (with
# no window manager an X display would show the client area alone); the desktop's
# plain background is trimmed away. The program runs from a copy in a temporary
# folder, so no settings file of a normal run is read or written.
set -euo pipefail

build=$(cd "$1" && pwd)
output=$2
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all

work=$(mktemp -d)
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work" 800x600x24

wineserver -k 2>/dev/null || true
"$(dirname "$0")/wine-prefix.sh" "$build"
cp "$build/app-windows/ktbctl.exe" "$work/ktbctl.exe"
(cd "$work" && wine explorer /desktop=ktbctl,400x300 ktbctl.exe >/dev/null 2>&1 &)
# The desktop's X window appears once the program has drawn into it.
for _ in $(seq 100); do
    id=$(xwininfo -root -children 2>/dev/null | awk '/"ktbctl - Wine desktop"/ {print $1}') || true
    [ -n "${id:-}" ] && break
    sleep 0.1
done
[ -n "${id:-}" ] || { echo "the Wine desktop did not appear" >&2; exit 1; }
sleep 2
import -window "$id" "$work/desktop.png"
convert "$work/desktop.png" -trim +repage "$output"
echo "$output"
