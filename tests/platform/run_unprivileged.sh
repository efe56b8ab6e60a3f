#!/bin/sh
# run_unprivileged.sh SETPRIV PROGRAM ARGS...: runs PROGRAM as the account "nobody" when this
# is root (for whom file modes deny nothing), else as it is. Exits 77 (skipped) when "nobody"
# cannot reach the program, e.g. a build tree under a private home folder.
setpriv=$1
shift
if [ "$(id -u)" = 0 ]; then
    if ! "$setpriv" --reuid=65534 --regid=65534 --clear-groups test -x "$1"; then
        echo "skipped: the account nobody cannot run $1 (the build tree is not readable for it)"
        exit 77
    fi
    exec "$setpriv" --reuid=65534 --regid=65534 --clear-groups "$@"
fi
exec "$@"
