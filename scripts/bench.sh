#!/usr/bin/env bash
# Builds the benchmark flavour and runs every benchmark: wordcount against the
# floor of its read discipline on x86-64 and i386, start-up and shutdown
# against a program that makes the same system calls, instructions per byte in
# all and per step of the per-byte path, memory and size, and the
# microbenchmarks. Prints the tables and writes them to bench/results.md.
# Takes a few minutes.
#
#   scripts/bench.sh
# The bench preset builds x86-64 and i386 only: a wall-time ratio under an
# emulator would measure the emulator. The per-step figures read debug
# information, which -g on the command line gives to both architectures'
# trees. Sizes are taken from stripped copies.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake --preset bench -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build --preset bench -j "$(nproc)"
python3 bench/run.py build/bench bench/results.md
