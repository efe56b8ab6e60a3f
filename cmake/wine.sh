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
wine64=$1
wineserver=$2
prefix=$3
shift 3
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES=winedbg.exe=d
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
*)
    echo "usage: wine.sh WINE64 WINESERVER PREFIX up|down|run EXE [ARGS...]" >&2
    exit 2
    ;;
esac
