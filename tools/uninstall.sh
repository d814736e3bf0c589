#!/usr/bin/env bash
# `make uninstall`: removes the files that the last installation from BUILD put
# in place (`make install` or `cmake --install BUILD`), as listed in the install
# manifest CMake writes there. The manifest holds the paths without DESTDIR, so
# give the same DESTDIR as at the installation.
#   tools/uninstall.sh [BUILD]
set -euo pipefail
build=${1:-build}
manifest="$build/install_manifest.txt"
if [ ! -f "$manifest" ]; then
    echo "uninstall: $manifest not found: nothing was installed from $build" >&2
    exit 1
fi

# CMake ends the manifest without a line break: the last line counts too.
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    path="${DESTDIR:-}$file"
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path"
        echo "-- Removed: $path"
    else
        echo "-- Not there: $path"
    fi
    # Our own folder (share/doc/ktbctl) goes once empty; folders shared with
    # other programs (bin/, man1/, the icon theme) stay.
    dir=$(dirname -- "$path")
    if [ "$(basename -- "$dir")" = ktbctl ]; then
        rmdir --ignore-fail-on-non-empty -- "$dir" 2>/dev/null || true
    fi
done <"$manifest"
