#!/usr/bin/env bash
# Builds the benchmark flavour and runs every benchmark: wordcount against the
# floor of its read discipline on both targets, start-up against a static
# no-op, instructions per byte, memory and size, and the microbenchmarks.
# Prints the table and writes it to bench/results.md. Takes a few minutes.
#
#   scripts/bench.sh [BUILD_DIR]     (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
scripts/setup.sh bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWORDCOUNT_TESTS=OFF -DWORDCOUNT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target wordcount wordcount-i386 floor floor-i386 noop noop-i386 \
    bench_stream bench_text
python3 bench/run.py "$build" bench/results.md
