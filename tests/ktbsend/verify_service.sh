#!/bin/sh
# systemd-analyze verify on the example service, instantiated for one device,
# and the checks its comments promise: bounded retries, a sandbox that still
# lets the tool reach its port and the lock folder, and systemd's security score.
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

# A key's value as the unit sets it last ("" when it does not).
value() {
  sed -n "s|^$1=||p" "$work/ktbsend@.service" | tail -n 1
}

# Retries end: the start limit counts the restarts too, so it must be reached
# within its interval by failures RestartSec apart. Otherwise a module that never
# answers is tried every few seconds for ever.
# systemd's defaults where the unit sets nothing: 10 s, 5 starts, 100 ms.
interval=$(value StartLimitIntervalSec)
interval=${interval:-10}
burst=$(value StartLimitBurst)
burst=${burst:-5}
pause=$(value RestartSec)
pause=${pause:-0}
for number in "$interval" "$burst" "$pause"; do
  case $number in
  *[!0-9]*)
    echo "StartLimitIntervalSec, StartLimitBurst and RestartSec: plain seconds, not '$number'" >&2
    exit 1
    ;;
  esac
done
if [ $(((burst - 1) * pause)) -ge "$interval" ]; then
  echo "restarts never reach the start limit: $burst starts ${pause}s apart outlast ${interval}s" >&2
  exit 1
fi

# The sandbox leaves the tool what it needs: the one port it is started for, and
# the lock folder writable where the file system is otherwise read-only.
if [ "$(value DeviceAllow)" != "/dev/%I rw" ] || ! grep -q -- "--port /dev/%I " "$work/ktbsend@.service"; then
  echo "DeviceAllow must open the port the service sends to, /dev/%I" >&2
  exit 1
fi
if [ "$(value ProtectSystem)" = strict ] && ! value ReadWritePaths | grep -q -- "/run/lock"; then
  echo "ProtectSystem=strict without /run/lock in ReadWritePaths: no lock file could be made" >&2
  exit 1
fi

# Hardened as far as a serial tool allows: systemd's own score (0 to 100, shown
# divided by ten) stays low. The unit without its sandbox scores over 80.
if ! out=$(systemd-analyze security --offline=yes --threshold=20 "$work/ktbsend@ttyUSB0.service" 2>&1); then
  echo "$out" >&2
  exit 1
fi

# The line the service runs, on a simulated instance: its options must be ones
# the tool takes (a dry run stops before any port is opened).
execline=$(sed -n 's|^ExecStart=||p' "$work/ktbsend@.service" | sed 's|%I|ttyUSB0|g')
# shellcheck disable=SC2086 # the line is split into words as systemd splits it
$execline --dry-run >/dev/null
echo "ktbsend@.service verified"
