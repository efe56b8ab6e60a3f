#!/bin/sh
# Runs Windows test programs under a Wine prefix of the build tree's own.
#   wine.sh PREFIX up        start a persistent wineserver and its services, all stdio closed,
#                            so no Wine process holds CTest's pipes open
#   wine.sh PREFIX down      end that server and remove the prefix, so nothing lingers
#   wine.sh PREFIX run EXE   run EXE; crashes are not handed to winedbg, so they fail the test
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES=winedbg.exe=d
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
case $1 in
up)
    mkdir -p "$prefix"
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    exit 0
    ;;
down)
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
    rm -rf "$prefix"
    exit 0
    ;;
run)
    shift
    exec /usr/lib/wine/wine64 "$@"
    ;;
*)
    echo "usage: wine.sh PREFIX up|down|run EXE [ARGS...]" >&2
    exit 2
    ;;
esac
