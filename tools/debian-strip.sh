#!/usr/bin/env sh
# The strip that `make package` gives CPack: what Debian's own packaging tools do
# to an executable, which also drops the compiler's version notes that plain
# strip keeps (lintian: binary-has-unneeded-section).
exec strip --remove-section=.comment --remove-section=.note "$@"
