#!/bin/sh
# systemd-analyze verify on the example service, instantiated for one device.
# The unit names /usr/bin/ktbsend and man:ktbsend(1), which this build has not
# installed: the copy checked here points at the built tool and the man page in
# the source tree instead. verify exits 0 on a misspelt key or a bad value and
# only prints a line, so any output fails too.
# Usage: verify_service.sh KTBSEND PACKAGING_DIR
set -eu
ktbsend=$1
packaging=$2

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze not installed" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1"
cp "$packaging/ktbsend.1" "$work/man/man1/"
sed "s|/usr/bin/ktbsend|$ktbsend|" "$packaging/examples/ktbsend@.service" >"$work/ktbsend@.service"
grep -q "^ExecStart=$ktbsend " "$work/ktbsend@.service"

out=$(MANPATH="$work/man" systemd-analyze verify "$work/ktbsend@ttyUSB0.service" 2>&1) || {
  echo "$out" >&2
  exit 1
}
if [ -n "$out" ]; then
  echo "$out" >&2
  exit 1
fi

# The line the service runs, on a simulated instance: its options must be ones
# the tool takes (a dry run stops before any port is opened).
execline=$(sed -n 's|^ExecStart=||p' "$work/ktbsend@.service" | sed 's|%I|ttyUSB0|g')
# shellcheck disable=SC2086 # the line is split into words as systemd splits it
$execline --dry-run >/dev/null
echo "ktbsend@.service verified"
