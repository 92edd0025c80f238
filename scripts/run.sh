#!/usr/bin/env bash
# Builds the program and starts it on this terminal, in the folder that the
# script was started from.
#   scripts/run.sh [ARCH]
# ARCH is one of the architectures of cmake/arches.cmake (`cmake -P
# cmake/arches.cmake` lists them); without it, this machine's own. The tree
# build/run/<ARCH> builds that architecture's program alone, without the
# tests: this machine's own needs nothing but its compiler and CMake, another
# one its cross compiler and, when this machine does not run its programs
# itself, its emulator (qemu-<arch>). The build's output is shown when the
# build fails.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD

# has <program>: an executable of that name is in PATH (command -v alone
# also names a file that may not be run).
has() {
    [[ -x $(command -v "$1") ]]
}

if ! has cmake; then
    echo "run.sh: CMake is missing: install the Debian packages cmake g++" >&2
    exit 1
fi

own="" wanted=${1:-} known=()
while IFS=$'\t' read -r name triplet processor emulator native_on suffix; do
    known+=("$name")
    [[ $processor == "$(uname -m)" ]] && own=$name
    if [[ $name == "${wanted:-$own}" ]]; then
        wanted=$name arch_triplet=$triplet arch_emulator=$emulator arch_native_on=$native_on arch_suffix=$suffix
    fi
done < <(cmake -P cmake/arches.cmake)
if [[ -z ${arch_triplet:-} ]]; then
    echo "run.sh: no architecture '${wanted:-$(uname -m)}'; known: ${known[*]}" >&2
    exit 2
fi

# This machine's own architecture is the tree's own; another one is a tree of
# that architecture alone, with its cross compiler.
if [[ $wanted == "$own" ]]; then
    choice=-DWORDCOUNT_ARCHES=$wanted
else
    choice=-DWORDCOUNT_TARGET_ARCH=$wanted
    tools=() packages=()
    if ! has "$arch_triplet-g++"; then
        tools+=("$arch_triplet-g++") packages+=("g++-${arch_triplet//_/-}")
    fi
    if [[ ,$arch_native_on, != *",$(uname -m),"* ]]; then
        if ! has "$arch_emulator"; then
            tools+=("$arch_emulator") packages+=(qemu-user)
        fi
    fi
    if ((${#tools[@]} > 0)); then
        echo "run.sh: $wanted needs ${tools[*]}: install the Debian packages ${packages[*]} (scripts/setup.sh installs what every architecture needs)" >&2
        exit 1
    fi
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# build <command...>: quiet unless it fails.
build() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "run.sh: the build failed: $*" >&2
        exit 1
    fi
}

tree=build/run/$wanted
program=wordcount$arch_suffix
build cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DWORDCOUNT_TESTS=OFF "$choice"
build cmake --build "$tree" --target "$program" -j "$(nproc)"
# The tree's runner, as its tests use it: empty where this machine runs the
# program itself, else the emulator on the architecture's oldest core.
runner=$(sed -n 's/^WORDCOUNT_TREE_RUNNER:INTERNAL=//p' "$tree/CMakeCache.txt")
cd "$here"
if [[ -n $runner ]]; then
    exec "$runner" "$root/$tree/$program"
fi
exec "$root/$tree/$program"
