#!/usr/bin/env bash
# Builds the program and starts it on this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target wordcount -j "$(nproc)" >/dev/null
exec build/release/wordcount
