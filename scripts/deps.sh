#!/usr/bin/env bash
# Installs the Debian packages that building and testing kscloud needs, when any is missing.
# Sourced or run by scripts/run-tests, tools/demo and .ci/run.
set -euo pipefail

KS_PACKAGES=(
    g++ gcc cmake ninja-build binutils pkg-config dpkg-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine wine64
    clang libclang-rt-14-dev
    libspdlog-dev libinih-dev gnuplot-nox
    libcli11-dev nlohmann-json3-dev
    clang-format
    lld clang-tools llvm
    lintian
    osslsigncode
    openssl
)

ks_missing_packages() {
    local missing=()
    for p in "${KS_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    echo "${missing[@]:-}"
}

ks_install_deps() {
    local missing
    missing=$(ks_missing_packages)
    [ -z "$missing" ] && return 0
    echo "Installing missing packages: $missing"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    ks_install_deps
fi
