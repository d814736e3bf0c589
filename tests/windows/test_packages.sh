#!/usr/bin/env bash
# The portable zip holds the programs, the licence and the read-me in one
# folder. The installer under Wine: /S installs the programs to Program Files
# with a Start-menu shortcut and an Add/Remove Programs entry; the
# uninstaller's /S removes them again. Runs in the tests' Wine prefix.
#   test_packages.sh SETUP.EXE ARCHIVE.zip STAGE_DIR PROGRAM...
set -euo pipefail

setup=$1
archive=$2
stage=$3
shift 3
programs=("$@")

: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the tests}"
installed="$WINEPREFIX/drive_c/Program Files/ktbctl"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KTB7840 TX Control.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ktbctl'
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$archive")
folder="$unpacked/$(basename "$stage")"
for file in "${programs[@]/%/.exe}" LICENSE.txt README.txt; do
    [ -f "$folder/$file" ] || fail "not in the zip: $file"
done
for program in "${programs[@]}"; do
    cmp -s "$stage/$program.exe" "$folder/$program.exe" ||
        fail "$program.exe in the zip is not the one built"
done
# Text for Windows users: CRLF, and where the settings live.
grep -q $'\r$' "$folder/README.txt" || fail "the read-me has no CRLF line ends"
grep -qF '%APPDATA%\ktbctl\ktbctl.ini' "$folder/README.txt" ||
    fail "the read-me does not say where the settings live"

# What an interrupted earlier run may have left.
rm -rf "$installed" "$shortcut"
wine reg delete "$key" /f >/dev/null 2>&1 || true

wine "$(winepath -w "$setup")" /S || fail "the installer exited with $?"

for file in "${programs[@]/%/.exe}" uninstall.exe LICENSE.txt README.txt; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
done
for program in "${programs[@]}"; do
    cmp -s "$stage/$program.exe" "$installed/$program.exe" ||
        fail "$program.exe installed is not the one built"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
# The shortcut names the installed program.
grep -aq 'ktbctl\.exe' "$shortcut" 2>/dev/null || fail "the shortcut does not lead to ktbctl.exe"
wine reg query "$key" /v DisplayName 2>/dev/null | grep -q 'KTB7840 TX Control' ||
    fail "no Add/Remove Programs entry"
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
    fail "the entry names no uninstaller"

# The uninstaller copies itself to a temporary folder, starts the copy and
# returns at once: wait for its work, within a generous bound (a loaded machine
# has taken over a minute).
wine "C:\\Program Files\\ktbctl\\uninstall.exe" /S || fail "the uninstaller exited with $?"
for _ in $(seq 1800); do
    [ ! -e "$installed" ] && [ ! -e "$shortcut" ] && break
    sleep 0.1
done
[ ! -e "$installed" ] || fail "left after uninstalling: $(ls "$installed" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the shortcut is left after uninstalling"
if wine reg query "$key" >/dev/null 2>&1; then
    fail "the Add/Remove Programs entry is left after uninstalling"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "zip holds ${programs[*]}; installed them with shortcut and entry; uninstalled all of it"
