#!/usr/bin/env bash
# Builds every flavour for every architecture and runs every test, again
# under the sanitizers, runs the fuzz targets for a bounded time, then the
# checks that a release needs: formatting and lint, and the Debian packages
# checked (this machine's installed, run and removed). An architecture whose
# tools are missing fails the set-up, naming them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh fuzz kernels
# The kernels of the runs under qemu-system, fetched or built with every
# processor before anything else needs them; a second run finds them cached.
# Their lines, each with its kernel's release, stay in the run's log.
scripts/kernels.sh -j "$(nproc)"

# The README's first command on a machine with nothing but its own compiler
# and CMake.
scripts/first_contact_check.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
# Every architecture's suites, read back from what ctest ran and skipped.
ctest --preset ci --output-junit "$PWD/build/ci/junit.xml" --test-output-size-passed 1048576
python3 tests/checks/suites.py build/ci build/ci/junit.xml

# The hosted tests and the end-to-end suite on the hosted program, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset sanitize
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize

# Every fuzz target for a bounded time from its committed corpus, and what it
# finds replayed on every architecture by the ci tree; a finding fails.
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
tests/fuzz/run.sh build/fuzz 60 build/ci

scripts/lint.sh build/ci
scripts/package_check.sh build/ci

# Two builds of the product and its packages in different folders must give
# the same bytes.
scripts/repro_check.sh
