#!/usr/bin/env bash
# Builds every flavour for both targets and runs every test, then the checks
# that a release needs: formatting and lint, and the Debian package installed,
# run and removed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci

scripts/lint.sh build/ci
scripts/package_check.sh build/ci
