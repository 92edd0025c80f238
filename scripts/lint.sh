#!/usr/bin/env bash
# Checks that the sources are formatted and that clang-tidy finds nothing in
# runtime/ and app/, with the compile commands of a configured and built tree
# and of each architecture's tree inside it: every architecture's view of the
# same sources (its arch header, its 32- or 64-bit layout).
#   scripts/lint.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

mapfile -t sources < <(git ls-files 'runtime/*.cpp' 'runtime/*.h' 'app/*.cpp' 'app/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h')
unformatted=()
for f in "${sources[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        unformatted+=("$f")
    fi
done
if ((${#unformatted[@]} > 0)); then
    echo "lint: not formatted (run clang-format -i on them):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "lint: ${#sources[@]} files formatted"

# A tree's compile commands hold its hosted flavour, which compiles every
# runtime source and the counting loop (cmake/flavours.cmake); clang is told
# the tree's target, since a cross compiler's name is no flag it reads.
root=$(pwd)
trees=("$build")
for tree in "$build"/arch/*/; do
    [[ -f $tree/CMakeCache.txt ]] && trees+=("${tree%/}")
done
pids=()
for tree in "${trees[@]}"; do
    if [[ ! -f $tree/compile_commands.json ]]; then
        echo "lint: $tree has no compile_commands.json; configure and build it first" >&2
        exit 1
    fi
    triplet=$(sed -n 's/^WORDCOUNT_TREE_TRIPLET:INTERNAL=//p' "$tree/CMakeCache.txt")
    mapfile -t tidy_sources < <(python3 - "$tree/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2]
files = {os.path.realpath(c["file"]) for c in json.load(open(sys.argv[1]))}
print("\n".join(sorted(f for f in files if f.startswith((f"{root}/runtime/", f"{root}/app/")))))
PY
    )
    if ((${#tidy_sources[@]} == 0)); then
        echo "lint: $tree compiles no runtime or app source" >&2
        exit 1
    fi
    (
        clang-tidy --quiet -p "$tree" --extra-arg=--target="$triplet" "${tidy_sources[@]}" >"$tree/lint.log" 2>&1 ||
            { cat "$tree/lint.log" >&2; exit 1; }
        echo "lint: clang-tidy clean on ${#tidy_sources[@]} sources for $triplet"
    ) &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit $failed
