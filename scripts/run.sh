#!/usr/bin/env bash
# Builds the program and starts it on this terminal.
#   scripts/run.sh [ARCH]
# ARCH is one of the architectures of cmake/arches.cmake (x86_64, i386,
# aarch64, arm, riscv64); without it, this machine's own. A program that this
# machine does not run itself runs under its emulator (qemu-<arch>). The
# build's output is shown when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release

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

build cmake --preset release
# programs.list: architecture, target, program, runner; this tree's own first.
mapfile -t programs <"$build/programs.list"
IFS=$'\t' read -r arch target program runner <<<"${programs[0]}"
if (($# > 0)); then
    found=""
    for line in "${programs[@]}"; do
        IFS=$'\t' read -r arch target program runner <<<"$line"
        if [[ $arch == "$1" ]]; then
            found=1
            break
        fi
    done
    if [[ -z $found ]]; then
        echo "run.sh: no architecture '$1'; known: $(cut -f1 "$build/programs.list" | tr '\n' ' ')" >&2
        exit 2
    fi
fi
build cmake --build --preset release --target "$target" -j "$(nproc)"
# shellcheck disable=SC2086 # no runner: the program runs itself
exec $runner "$program"
