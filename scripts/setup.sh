#!/usr/bin/env bash
# Installs what the build and the tests need beyond the machine's own tools,
# from Debian's packages, and only what is missing.
set -euo pipefail
# shellcheck source=scripts/common.sh
. "$(dirname "$0")/common.sh"

missing=() checks=()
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
    export DEBIAN_FRONTEND=noninteractive
    if ! $as_root apt-get install -y --no-install-recommends "${missing[@]}"; then
        $as_root apt-get update
        $as_root apt-get install -y --no-install-recommends "${missing[@]}"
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
declare -A entry
read_arches entry
for name in $(list_of "${entry[arches]}"); do
    triplet=${entry[$name.TRIPLET]}
    if [[ ${entry[$name.PROCESSOR]} != "$(uname -m)" ]]; then
        need "g++-${triplet//_/-}" has "$triplet-g++"
    fi
    if [[ ";${entry[$name.NATIVE_ON]};" != *";$(uname -m);"* ]]; then
        need qemu-user has "${entry[$name.EMULATOR]}"
    fi
done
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
    kernels)
        # The runs under real kernels (scripts/kernels.sh): the qemu-system
        # program of every kernel of cmake/arches.cmake, their firmware
        # (SeaBIOS, OpenSBI, SLOF, OpenBIOS, s390-ccw), and what building a
        # kernel from Debian's source takes beside the cross compilers.
        while read -r line; do
            qemu=$(tr ' ' '\n' <<<"$line" | sed -n 's/^qemu=//p')
            case $qemu in
            qemu-system-x86_64 | qemu-system-i386) need qemu-system-x86 has "$qemu" ;;
            qemu-system-aarch64 | qemu-system-arm) need qemu-system-arm has "$qemu" ;;
            qemu-system-ppc | qemu-system-ppc64) need qemu-system-ppc has "$qemu" ;;
            qemu-system-mips*) need qemu-system-mips has "$qemu" ;;
            *) need qemu-system-misc has "$qemu" ;;
            esac
        done < <(cmake -DPRINT=kernels -P "$(dirname "$0")/../cmake/arches.cmake")
        need qemu-system-data test -f /usr/share/qemu/opensbi-riscv64-generic-fw_dynamic.bin
        need make has make
        need gcc has gcc
        need flex has flex
        need bison has bison
        need bc has bc
        need cpio has cpio
        need xz-utils has xz
        need libssl-dev test -f /usr/include/openssl/ssl.h
        need libelf-dev test -f /usr/include/libelf.h
        ;;
    esac
done

install_missing
