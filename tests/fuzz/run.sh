#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, from its committed
# corpus; fails on any finding. Given a second build tree, the replay
# programs of it and of its architectures' trees (fuzz_replay_<target>_<arch>,
# each architecture that libFuzzer does not reach, foreign ones under their
# emulator) then replay everything the run found.
#   tests/fuzz/run.sh <build dir of the fuzz preset> [seconds per target] [build dir with replays]
# New inputs go to a scratch corpus in <build dir>/fuzz-runs/<target>/, never
# into the repository. A finding's input is kept there as crash-*, leak-*,
# timeout-* or oom-*: add it to tests/fuzz/corpus/<target>/, where the
# fuzz.replay tests of every build replay it.
set -uo pipefail
build=${1:?usage: run.sh <fuzz build dir> [seconds per target] [build dir with replays]}
seconds=${2:-60}
replays=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/common.sh
. "$here/../../scripts/common.sh"
# The targets are the fuzz_<name>.cpp beside this script, as the build has them.
targets=()
for source in "$here"/fuzz_*.cpp; do
    name=${source##*/fuzz_}
    targets+=("${name%.cpp}")
done

runs=$build/fuzz-runs
rm -rf "$runs"
declare -A pid
for t in "${targets[@]}"; do
    mkdir -p "$runs/$t/corpus"
    "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$runs/$t/" "$runs/$t/corpus" "$here/corpus/$t" >"$runs/$t/log" 2>&1 &
    pid[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
    if wait "${pid[$t]}"; then
        runs_done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$t/log")
        echo "fuzz: $t: ${runs_done:-?} inputs in ${seconds} s, no finding"
    else
        failed=1
        echo "fuzz: $t: FINDING" >&2
        grep -E 'finding|ERROR|SUMMARY' -A2 "$runs/$t/log" | head -n 20 >&2
        ls "$runs/$t"/crash-* "$runs/$t"/leak-* "$runs/$t"/timeout-* "$runs/$t"/oom-* 2>/dev/null >&2
    fi
done
if ((failed == 0)) && [[ -n $replays ]]; then
    # Each architecture's tree, as the manifest of the given one names them,
    # and in its own manifest its runner (empty to run the program itself)
    # and its replay program of each target.
    declare -A top
    read_manifest top "$replays"
    trees=()
    for arch in $(list_of "${top[arches]}"); do
        trees+=("${top[$arch.tree]}")
    done
    for t in "${targets[@]}"; do
        for tree in "${trees[@]}"; do
            unset manifest
            declare -A manifest
            read_manifest manifest "$tree"
            runner=${manifest[runner]} replay=${manifest[replay.$t]:-}
            if [[ -z $replay ]]; then
                failed=1
                echo "fuzz: $tree has no replay program of $t" >&2
                continue
            fi
            # shellcheck disable=SC2086 # no runner: the program runs itself
            if ! out=$($runner "$replay" "$runs/$t/corpus" "$here/corpus/$t" 2>&1); then
                failed=1
                echo "fuzz: $(basename "$replay"): FINDING" >&2
                echo "$out" | tail -n 20 >&2
            else
                echo "fuzz: $(basename "$replay"): ${out##*replay: }"
            fi
        done
    done
fi
exit $failed
