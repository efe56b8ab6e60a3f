#!/bin/sh
# run_unprivileged.sh SETPRIV PROGRAM ARGS...: runs PROGRAM as the account "nobody" when this
# is root (for whom file modes deny nothing), else as it is.
setpriv=$1
shift
if [ "$(id -u)" = 0 ]; then
    exec "$setpriv" --reuid=65534 --regid=65534 --clear-groups "$@"
fi
exec "$@"
