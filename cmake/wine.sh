#!/bin/sh
# Runs Windows test programs under a Wine prefix of the build tree's own.
#   wine.sh WINE64 WINESERVER PREFIX up   start a persistent wineserver and its services, all
#                                         stdio closed, so no Wine process holds CTest's pipes
#                                         open (or keep the one already running for PREFIX);
#                                         fails when Wine does not come up
#   wine.sh WINE64 WINESERVER PREFIX down end that server and remove the prefix
#   wine.sh WINE64 WINESERVER PREFIX run EXE [ARGS...]
#                                         run EXE; crashes are not handed to winedbg, so they
#                                         fail the test
#   wine.sh WINE64 WINESERVER PREFIX run-test EXE [ARGS...]
#                                         the same for a test program, which prints its banner
#                                         first: a start that Wine itself failed is made once
#                                         more
wine64=$1
wineserver=$2
prefix=$3
shift 3
WINEPREFIX=$prefix
WINEDEBUG=-all
# Every program run here is a console program, so no desktop process (explorer.exe) is started
# either: otherwise the first program that loads user32 starts one, which takes that program's
# standard error (a test's output) and ends a few seconds after the last program left, running
# its exit code while its own threads end, in the middle of another test.
WINEDLLOVERRIDES="winedbg.exe=d;explorer.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
case $1 in
up)
    mkdir -p "$prefix" || exit 1
    # Status 2 says a server already runs for this prefix (one left by a run that was stopped
    # before its down step): that server serves.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    started=$?
    if [ $started -ne 0 ] && [ $started -ne 2 ]; then
        echo "wine.sh: $wineserver did not start (status $started)" >&2
        exit 1
    fi
    if ! "$wine64" wineboot </dev/null >/dev/null 2>&1; then
        echo "wine.sh: wineboot failed in $prefix" >&2
        exit 1
    fi
    # wineboot can return 0 without having made the prefix; the system folder proves it did.
    if [ ! -d "$prefix/drive_c/windows/system32" ]; then
        echo "wine.sh: no Windows folder in $prefix after wineboot" >&2
        exit 1
    fi
    exit 0
    ;;
down)
    # The prefix goes only once the server has exited, so that the next up cannot meet a
    # server that is still ending.
    "$wineserver" -k </dev/null >/dev/null 2>&1
    "$wineserver" -w </dev/null >/dev/null 2>&1
    rm -rf "$prefix"
    exit 0
    ;;
run)
    shift
    exec "$wine64" "$@"
    ;;
run-test)
    shift
    # Under load, Wine's loader now and then gives up before the program's first instruction:
    # the program then ends with a failure status and has written nothing to its standard
    # output, where a test program prints its banner first thing. Such a start, and only such,
    # is made once more, and says so; other programs may fail silently on purpose. Standard
    # output still streams as it is written, so that a program that hangs has shown how far it
    # got.
    out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
    trap 'rm -f "$out" "$out.status"' EXIT
    attempt() {
        { "$wine64" "$@"; echo $? >"$out.status"; } | tee "$out"
        status=$(cat "$out.status")
    }
    attempt "$@"
    if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
        echo "wine.sh: $1 ended with status $status before printing anything; starting it once more" >&2
        attempt "$@"
    fi
    exit "$status"
    ;;
*)
    echo "usage: wine.sh WINE64 WINESERVER PREFIX up|down|run|run-test EXE [ARGS...]" >&2
    exit 2
    ;;
esac
