#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in, once per build folder, and starts
# its server before any test, so that the server's own start-up stays out of the
# tests' output and time.
#   tools/wine-prefix.sh BUILD_DIR      the prefix is BUILD_DIR/wineprefix
set -euo pipefail

build=$(cd "$1" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# No desktop integration: the prefix must not add menu entries or file
# associations to the account that runs the tests.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: making the test prefix $WINEPREFIX"
    wineboot -i >"$build/wineboot.log" 2>&1 || {
        tail -n 20 "$build/wineboot.log" >&2
        echo "wine: wineboot failed; its log is $build/wineboot.log" >&2
        exit 1
    }
    wineserver -w
fi

# Debian installs Wine's own fonts outside the prefix; the windows need them to
# draw any text.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for font in /usr/share/wine/fonts/*; do
    [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/"
done

# Every window on a Wine desktop of its own, on which Wine draws the frames and
# captions itself, as Windows does: with no window manager on the display, Wine
# would draw none, and would wait 2 s for one at every window's close.
if ! grep -q 'Explorer\\\\Desktops' "$WINEPREFIX/user.reg"; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    wineserver -k
    wineserver -w
fi

# The server and Wine's background programs (services, the desktop process) start
# here, with no test's output attached: started by a test's first program they
# would inherit its standard output and hold the test runner's pipe open for as
# long as they live. `wineserver -k` with the same WINEPREFIX stops them.
# The server's own output goes to a log of the build's: Debian's server dumps every
# object it holds when it gets SIGHUP, which it does when a pseudo-terminal it took
# as its controlling terminal (a COM port's peer) hangs up.
wineserver -p >"$build/wineserver.log" 2>&1
wine cmd /c exit >/dev/null 2>&1 </dev/null
