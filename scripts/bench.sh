#!/usr/bin/env bash
# Builds the benchmark flavour and runs every benchmark: wordcount against the
# floor of its read discipline on x86-64 and i386, start-up against a static
# no-op, instructions per byte, memory and size, and the microbenchmarks.
# Prints the table and writes it to bench/results.md. Takes a few minutes.
#
#   scripts/bench.sh
# The bench preset builds x86-64 and i386 only: a wall-time ratio under an
# emulator would measure the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
python3 bench/run.py build/bench bench/results.md
