#!/usr/bin/env bash
# Builds the benchmark flavour and runs every benchmark: wordcount against the
# floor of its read discipline on both targets, start-up and shutdown against a
# program that makes the same system calls, instructions per byte in all and
# per step of the per-byte path, memory and size, and the microbenchmarks.
# Prints the tables and writes them to bench/results.md. Takes a few minutes.
#
#   scripts/bench.sh [BUILD_DIR]     (default build/bench)
#
# The build carries debug information, which the per-step figures read; the
# size figure is taken from a stripped copy. When the configuration has no
# i386 flavour, the i386 programs are built with the i686 cross compiler
# (bench/build_i386.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
scripts/setup.sh bench
options=(-DCMAKE_BUILD_TYPE=Release -DWORDCOUNT_TESTS=OFF -DWORDCOUNT_BENCH=ON -DCMAKE_CXX_FLAGS=-g)
if grep -q '"name": *"bench"' CMakePresets.json && [[ $# -eq 0 ]]; then
    cmake --preset bench "${options[@]}" >/dev/null
    # The preset's build folder, through the presets it inherits from.
    build=$(python3 - <<'PY'
import json
presets = {p["name"]: p for p in json.load(open("CMakePresets.json"))["configurePresets"]}
def binary_dir(name):
    p = presets[name]
    if "binaryDir" in p:
        return p["binaryDir"]
    parents = p.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = binary_dir(parent)
        if found:
            return found
    return None
print((binary_dir("bench") or "build/bench").replace("${sourceDir}/", "").replace("${presetName}", "bench"))
PY
)
else
    cmake -S . -B "$build" "${options[@]}" >/dev/null
fi
targets=(wordcount floor start_floor noop)
i386=$(grep -c '^WORDCOUNT_I386:BOOL=ON' "$build/CMakeCache.txt" || true)
if ((i386)); then
    targets+=(wordcount-i386 floor-i386 start_floor-i386 noop-i386)
fi
benchmarks=$(sed -n 's/^WORDCOUNT_BENCH_TARGETS:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' ' ')
# shellcheck disable=SC2086
cmake --build "$build" -j "$(($(nproc) < 6 ? $(nproc) : 6))" --target "${targets[@]}" $benchmarks
if ((!i386)); then
    bench/build_i386.sh "$build"
fi
python3 bench/run.py "$build" bench/results.md
