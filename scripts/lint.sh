#!/usr/bin/env bash
# Checks that the sources are formatted and that clang-tidy finds nothing in
# runtime/ and app/, using the compile commands of a configured build tree.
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

mkdir -p "$build/lint"
# The hosted x86-64 flavour compiles every runtime source with ordinary flags
# that clang understands; the app's counting loop is compiled by its unit test.
python3 - "$build" <<'PY'
import json, sys
build = sys.argv[1]
commands = json.load(open(f"{build}/compile_commands.json"))
keep = [c for c in commands
        if ("runtime_hosted_x86_64" in c["command"] or "sys_break_x86_64" in c["command"]
            or ("unit_app_x86_64" in c["command"] and c["file"].endswith("app/word_count.cpp")))]
json.dump(keep, open(f"{build}/lint/compile_commands.json", "w"), indent=1)
PY
mapfile -t tidy_sources < <(python3 -c 'import json,sys; print("\n".join(c["file"] for c in json.load(open(sys.argv[1]))))' "$build/lint/compile_commands.json")
clang-tidy --quiet -p "$build/lint" "${tidy_sources[@]}"
echo "lint: clang-tidy clean on ${#tidy_sources[@]} sources"
