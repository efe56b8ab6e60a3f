#!/bin/sh
# kshost fails, with a message on its standard error, whenever its standard output cannot take
# what it prints: on a full disk (/dev/full) and when it is closed. A script must never read
# nothing and be told that all went well.
#   output_failure.sh COMMAND...   COMMAND runs kshost (a runner such as Wine may come first)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
KS_COMMON_APPDATA=$work
export KS_COMMON_APPDATA
failed=0
check() {
    how=$1
    shift
    case $how in
    full) "$@" >/dev/full 2>"$work/err" ;;
    closed) "$@" >&- 2>"$work/err" ;;
    esac
    status=$?
    if [ $status -ne 7 ] || ! grep -q '^kshost: cannot write the output' "$work/err"; then
        echo "FAILED: $* with the standard output $how: status $status, standard error:" >&2
        sed 's/^/    /' "$work/err" >&2
        failed=1
    fi
}
for how in full closed; do
    check $how "$@" info
    check $how "$@" info --json
    check $how "$@" --help
    check $how "$@" info --help
    check $how "$@" --version
    check $how "$@" ask --service echo --text x
    check $how "$@" load --service echo --count 20 --threads 2 --json
done
[ $failed -eq 0 ] && echo "every command failed as it must"
exit $failed
