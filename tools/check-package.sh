#!/usr/bin/env bash
# Lints Debian packages as the archive would (`make package-check`, CI): every
# tag is printed, informational and pedantic ones included, and any error (E:)
# fails. The README says what lintian prints; a warning or note that appears
# belongs there, with why it stays.
#   tools/check-package.sh PACKAGE.deb...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }

# lintian's own exit status covers its failures; the tags are judged below.
report=$(lintian --display-info --pedantic --fail-on none "$@")
[ -z "$report" ] || printf '%s\n' "$report"

errors=$(printf '%s\n' "$report" | grep -c '^E:' || true)
if [ "$errors" -ne 0 ]; then
    echo "check-package: lintian found $errors error(s)" >&2
    exit 1
fi
echo "check-package: no lintian error in $*"
