#!/usr/bin/env bash
# Installs what the build and the tests need beyond the machine's own tools,
# from Debian's packages, and only what is missing.
set -euo pipefail

missing=() checks=()
# has <program>: an executable of that name is in PATH (command -v alone
# also names a file that may not be run).
has() {
    [[ -x $(command -v "$1") ]]
}
# need <package> <test command...>: the package is missing when the command fails.
need() {
    local package=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
        checks+=("$package: $(printf '%q ' "$@")")
    fi
}

# Installs what need found missing, then runs its tests again: a package that
# is installed but whose tool is still missing (removed, or hidden) fails here,
# naming the tool, rather than later in a build that leaves it out.
install_missing() {
    if ((${#missing[@]} == 0)); then
        return
    fi
    echo "setup: installing ${missing[*]}" >&2
    local sudo=""
    if [[ $(id -u) -ne 0 ]]; then
        sudo=sudo
    fi
    export DEBIAN_FRONTEND=noninteractive
    if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
        $sudo apt-get update
        $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
    local check failed=0
    for check in "${checks[@]}"; do
        if ! eval "${check#*: }" >/dev/null 2>&1; then
            echo "setup: still missing after installing ${check%%: *}: ${check#*: }" >&2
            failed=1
        fi
    done
    ((failed == 0)) || exit 1
    missing=() checks=()
}

# CMake first: it reads the description of the architectures.
need cmake has cmake
install_missing

# A cross compiler for every architecture of cmake/arches.cmake but this
# machine's own; each brings its binutils and the static C and C++ libraries
# that its hosted tests link. qemu-user runs the programs of the ones that
# this machine does not run itself.
while IFS=$'\t' read -r name triplet processor emulator native_on suffix; do
    if [[ $processor != "$(uname -m)" ]]; then
        need "g++-${triplet//_/-}" has "$triplet-g++"
    fi
    if [[ ,$native_on, != *",$(uname -m),"* ]]; then
        need qemu-user has "$emulator"
    fi
done < <(cmake -P "$(dirname "$0")/../cmake/arches.cmake")
need googletest test -f /usr/src/googletest/googletest/src/gtest-all.cc
need python3 has python3
need strace has strace
need valgrind has valgrind
# Release checks: formatting, lint, the manual page and the package.
need clang-format has clang-format
need clang-tidy has clang-tidy
need man-db has man
need groff-base has groff
need dpkg has dpkg-deb
need lintian has lintian
for extra in "$@"; do
    case $extra in
    bench)
        need hyperfine has hyperfine
        need libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
        ;;
    fuzz)
        need clang-14 has clang++-14
        need libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
        ;;
    esac
done

install_missing
