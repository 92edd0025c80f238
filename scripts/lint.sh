#!/usr/bin/env bash
# Checks that the sources are formatted (showing clang-format's changes where
# they are not) and that clang-tidy finds nothing in any source of runtime/
# and app/, with the compile commands of a configured and built tree and of
# each architecture's tree inside it: every architecture's view of the same
# sources (its arch header, its 32- or 64-bit layout).
#   scripts/lint.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
build=${1:-build/ci}

mapfile -t sources < <(git ls-files 'runtime/*.cpp' 'runtime/*.h' 'app/*.cpp' 'app/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h')
unformatted=0
for f in "${sources[@]}"; do
    if ! clang-format "$f" | diff -u --label "$f" --label "$f (clang-format)" "$f" - >&2; then
        unformatted=$((unformatted + 1))
    fi
done
if ((unformatted > 0)); then
    echo "lint: $unformatted files not formatted as above (clang-format -i fixes them)" >&2
    exit 1
fi
echo "lint: ${#sources[@]} files formatted"

# A comment on lines of its own in the product's sources keeps to 80 columns,
# where prose reads best; code, and a comment behind code, keep to
# clang-format's limit.
mapfile -t wide < <(python3 - $(git ls-files 'runtime/*' 'app/*') <<'PY'
import sys
for path in sys.argv[1:]:
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if line.lstrip().startswith("//") and len(line) > 80:
            print(f"{path}:{number}: {len(line)} columns")
PY
)
if ((${#wide[@]} > 0)); then
    printf '%s\n' "${wide[@]}" >&2
    echo "lint: ${#wide[@]} comment lines wider than 80 columns in runtime/ and app/ (above)" >&2
    exit 1
fi
echo "lint: comments in runtime/ and app/ within 80 columns"

# A tree's compile commands name each runtime and app source once or twice:
# in the hosted flavour, which the tests link, and in the freestanding one,
# which alone compiles the process entry, the compiler-support file and the
# program's main. clang-tidy sees each source once, through its hosted command
# where it has one, else its freestanding one, without the GCC flags that
# clang does not know or ignores on some targets; it is told the tree's
# target (the manifest's triplet), since a cross compiler's name is no flag it
# reads. Every product source must be among them.
root=$(pwd -P)
mapfile -t product < <(git ls-files 'runtime/*.cpp' 'app/*.cpp')
declare -A tree_of
read_manifest tree_of "$build"
pids=()
for arch in $(list_of "${tree_of[arches]}"); do
    tree=${tree_of[$arch.tree]} triplet=${tree_of[$arch.TRIPLET]}
    if [[ ! -f $tree/compile_commands.json ]]; then
        echo "lint: $tree has no compile_commands.json; configure and build it first" >&2
        exit 1
    fi
    mkdir -p "$tree/lint"
    mapfile -t tidy_sources < <(python3 - "$tree/compile_commands.json" "$root" "$tree/lint/compile_commands.json" \
        "$triplet" <<'PY'
import json, os, shlex, sys
commands, root, out, triplet = sys.argv[1:]
not_for_clang = {"-fno-tree-loop-distribute-patterns", "-fno-stack-clash-protection"}
# clang makes n64 code only position-independent under abicalls, and says so
# of the freestanding flavour's -fno-pie, which GCC honours.
if triplet.startswith("mips64"):
    not_for_clang.add("-fno-pie")
chosen = {}
for c in json.load(open(commands)):
    path = os.path.realpath(c["file"])
    if not path.startswith((f"{root}/runtime/", f"{root}/app/")):
        continue
    words = [w for w in shlex.split(c["command"]) if w not in not_for_clang]
    hosted = "-ffreestanding" not in words
    if path not in chosen or (hosted and not chosen[path][0]):
        chosen[path] = (hosted, dict(c, file=path, command=shlex.join(words)))
json.dump([c for _, c in chosen.values()], open(out, "w"), indent=1)
print("\n".join(sorted(chosen)))
PY
    )
    for f in "${product[@]}"; do
        if [[ " ${tidy_sources[*]} " != *" $root/$f "* ]]; then
            echo "lint: $tree compiles no $f" >&2
            exit 1
        fi
    done
    (
        clang-tidy --quiet -p "$tree/lint" --extra-arg=--target="$triplet" "${tidy_sources[@]}" >"$tree/lint.log" 2>&1 ||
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
