#!/usr/bin/env bash
# The one list of the Debian packages kscloud's commands need, by group, and the installer of a
# group's missing packages. Each command installs exactly its own groups:
#   tools/demo          demo
#   scripts/run-tests   tests (every preset, the packages and the strict-header checks)
#   scripts/fuzz        tests
#   .ci/run             tests, and freshroot for proving the demo on a fresh Debian root
# Run as a script:
#   scripts/deps.sh [GROUP...]          install what is missing of the groups (default: tests)
#   scripts/deps.sh --list [GROUP...]   print the groups' packages, one a line
# Sourced, it gives ks_install_deps GROUP... and ks_packages GROUP...
#
# A line adds packages to a group (creating it); "@group" takes in another group's packages.
# Adding a package or a group is one line here. What each group holds follows the CMake files:
# the demo's configure (tests and benchmarks off) reaches only the compilers, CMake with Ninja,
# and kshost's find_package(CLI11) and find_package(nlohmann_json) in tools/kshost/CMakeLists.txt
# (gzip, which packaging/debian.cmake requires, is part of every Debian system); CI proves that
# list on a fresh root (.ci/fresh-root).
set -euo pipefail

declare -gA KS_GROUPS=()
ks_group() {
    local group=$1
    shift
    KS_GROUPS[$group]="${KS_GROUPS[$group]:-} $*"
}

# group      packages
ks_group demo      g++ gcc cmake ninja-build binutils
ks_group demo      libcli11-dev nlohmann-json3-dev
ks_group demo      libcurl4-openssl-dev nginx-light
ks_group tests     @demo
ks_group tests     pkg-config dpkg-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
ks_group tests     g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
ks_group tests     wine wine64
ks_group tests     clang libclang-rt-14-dev lld clang-tools llvm clang-format
ks_group tests     libspdlog-dev libinih-dev gnuplot-nox
ks_group tests     lintian osslsigncode openssl
ks_group freshroot mmdebstrap

# The packages of the groups, each once, in the order first listed.
ks_packages() {
    local -A seen=()
    local -a order=()
    _ks_collect() {
        local group=$1 item
        if [ -z "${KS_GROUPS[$group]+set}" ]; then
            echo "scripts/deps.sh: no package group \"$group\" (groups: ${!KS_GROUPS[*]})" >&2
            return 2
        fi
        [ -n "${seen[@$group]:-}" ] && return 0
        seen[@$group]=1
        for item in ${KS_GROUPS[$group]}; do
            if [ "${item#@}" != "$item" ]; then
                _ks_collect "${item#@}" || return
            elif [ -z "${seen[$item]:-}" ]; then
                seen[$item]=1
                order+=("$item")
            fi
        done
    }
    local group
    for group in "$@"; do
        _ks_collect "$group" || return
    done
    printf '%s\n' "${order[@]}"
}

ks_missing_packages() {
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            echo "$p"
        fi
    done
}

ks_install_deps() {
    [ $# -eq 0 ] && set -- tests
    local packages missing
    packages=$(ks_packages "$@") || return
    # shellcheck disable=SC2086
    missing=$(ks_missing_packages $packages)
    [ -z "$missing" ] && return 0
    echo "Installing the missing packages of $*:" $missing
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "scripts/deps.sh: these packages are missing and installing them needs root:" $missing >&2
            return 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends $missing
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ "${1:-}" = "--list" ]; then
        shift
        [ $# -eq 0 ] && set -- tests
        ks_packages "$@"
    else
        ks_install_deps "$@"
    fi
fi
