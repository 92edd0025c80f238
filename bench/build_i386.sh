#!/usr/bin/env bash
# Builds the i386 benchmark programs (wordcount-i386 and bench/floor-i386,
# bench/start_floor-i386, bench/noop-i386) with the i686 cross compiler and
# debug information, into a build folder, in place of those of its i386 tree,
# which carry none. The flags are those of cmake/flavours.cmake for a Release
# freestanding program: the same optimisation levels (the cold sources for
# size), link-time optimisation with builtins.cpp outside it, and the same
# link options and support library.
#
#   bench/build_i386.sh BUILD_DIR [CXX]      (default i686-linux-gnu-g++)
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
cxx=${2:-i686-linux-gnu-g++}
out=$build/i386-by-hand
mkdir -p "$out" "$build/bench"

flags=(-std=gnu++20 -O3 -DNDEBUG -g -m32 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-pie -fno-plt -ffunction-sections
    -fdata-sections -fno-stack-clash-protection -fcf-protection=none "-ffile-prefix-map=$PWD/=" -fno-tree-loop-distribute-patterns
    -flto=auto -I.)
link=(-nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,noexecstack -Wl,-z,norelro
    -Wl,-z,noseparate-code)
cold=(core/err core/str core/sys core/sys_break mem/builtins mem/fill_move mem/heap mem/heap_alloc mem/heap_free
    mem/heap_realloc mem/heap_steps stream/file stream/std_streams stream/stream_create
    stream/stream_write text/conv text/line_input text/number_writers text/string_writers text/write_format)

objects=()
for source in runtime/*/*.cpp; do
    stem=${source#runtime/}
    stem=${stem%.cpp}
    extra=()
    [[ " ${cold[*]} " == *" $stem "* ]] && extra+=(-Os)
    [[ $stem == mem/builtins ]] && extra+=(-fno-lto)
    object=$out/${stem//\//_}.o
    "$cxx" "${flags[@]}" "${extra[@]}" -c "$source" -o "$object"
    objects+=("$object")
done

program() {
    local target=$1
    shift
    local own=()
    for source in "$@"; do
        local object=$out/$(basename "${source%.cpp}").o
        "$cxx" "${flags[@]}" -c "$source" -o "$object"
        own+=("$object")
    done
    "$cxx" "${flags[@]}" "${link[@]}" "${own[@]}" "${objects[@]}" -lgcc -o "$target"
}

program "$build/wordcount-i386" app/*.cpp
for name in floor start_floor noop; do
    program "$build/bench/$name-i386" "bench/$name.cpp"
done
