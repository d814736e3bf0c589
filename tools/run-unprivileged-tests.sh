#!/usr/bin/env bash
# Runs the suites that hold permission cases (settings and link) as a user whom
# permission bits stop, so no such case passes for root's reason or skips:
#   tools/run-unprivileged-tests.sh BUILD_DIR
# As root the suites run as nobody (setpriv, no groups, no capabilities) from a
# copy that nobody may read, with a home and temporary folder of its own; the
# build tree itself may sit where nobody cannot go. Any failure or skip fails
# the run.
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
uid=65534
gid=65534

suites=()
for folder in settings link; do
    for exe in "$build/tests/$folder"/test_*/test_*; do
        [ -x "$exe" ] && suites+=("$exe")
    done
done
[ ${#suites[@]} -gt 0 ] || { echo "no suites under $build/tests: build first" >&2; exit 1; }

work=$(mktemp -d /tmp/ktbctl-unprivileged-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/home" "$work/tmp" "$work/runtime" "$work/suites"

run=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || { echo "setpriv (util-linux) is needed to drop root" >&2; exit 1; }
    run=(setpriv --reuid=$uid --regid=$gid --clear-groups --inh-caps=-all --bounding-set=-all)
fi

# Each suite in a folder of its own: some keep a settings file beside themselves.
for exe in "${suites[@]}"; do
    name=$(basename "$exe")
    mkdir -p "$work/suites/$name"
    cp "$exe" "$work/suites/$name/$name"
done
chmod 700 "$work/runtime"
[ ${#run[@]} -eq 0 ] || chown -R $uid:$gid "$work/home" "$work/tmp" "$work/runtime" "$work/suites"

status=0
for exe in "${suites[@]}"; do
    name=$(basename "$exe")
    log="$work/$name.log"
    if ! (cd "$work/suites/$name" &&
        env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" \
            LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen KTB_PERMISSION_CASES_REQUIRED=1 \
            "${run[@]}" "./$name") >"$log" 2>&1; then
        status=1
    fi
    totals=$(grep '^Totals:' "$log" || echo "Totals: none (the suite did not finish)")
    echo "$name as $("${run[@]}" id -un 2>/dev/null || id -un): $totals"
    if grep -E '^(SKIP|FAIL!)' "$log" >/dev/null || ! grep -q ', 0 skipped,' "$log"; then
        grep -E -A2 '^(SKIP|FAIL!)' "$log" || cat "$log"
        status=1
    fi
done
exit $status
