#!/usr/bin/env bash
# Installs what the build and the tests need beyond the machine's own tools,
# from Debian's packages, and only what is missing.
set -euo pipefail

missing=()
need() { # need <package> <test command...>
    local package=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        missing+=("$package")
    fi
}

# One cross compiler per architecture of cmake/arches.cmake beside this
# machine's own; each brings the static C and C++ libraries that its hosted
# tests link. qemu-user runs the programs of the foreign ones.
need g++-i686-linux-gnu command -v i686-linux-gnu-g++
need g++-aarch64-linux-gnu command -v aarch64-linux-gnu-g++
need g++-arm-linux-gnueabihf command -v arm-linux-gnueabihf-g++
need g++-riscv64-linux-gnu command -v riscv64-linux-gnu-g++
need g++-s390x-linux-gnu command -v s390x-linux-gnu-g++
need g++-powerpc-linux-gnu command -v powerpc-linux-gnu-g++
need g++-powerpc64le-linux-gnu command -v powerpc64le-linux-gnu-g++
need g++-mips64el-linux-gnuabi64 command -v mips64el-linux-gnuabi64-g++
need g++-mipsel-linux-gnu command -v mipsel-linux-gnu-g++
need g++-arm-linux-gnueabi command -v arm-linux-gnueabi-g++
need qemu-user command -v qemu-aarch64
need cmake command -v cmake
need googletest test -f /usr/src/googletest/googletest/src/gtest-all.cc
need python3 command -v python3
need strace command -v strace
need valgrind command -v valgrind
# Release checks: formatting, lint, the manual page and the package.
need clang-format command -v clang-format
need clang-tidy command -v clang-tidy
need man-db command -v man
need groff-base command -v groff
need dpkg command -v dpkg-deb
need lintian command -v lintian
for extra in "$@"; do
    case $extra in
    bench)
        need hyperfine command -v hyperfine
        need libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
        ;;
    fuzz)
        need clang-14 command -v clang++-14
        need libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
        ;;
    esac
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
