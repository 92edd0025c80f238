"""Holds a configured tree's manifest.txt to what the scripts read of it:
every field of each built architecture's entry, as `cmake -P
cmake/arches.cmake` prints it, and the same value there and here; the keys
that scripts/*.sh, bench/run.py, tests/fuzz/run.sh, tests/checks/suites.py
and the end-to-end harness look up; a runner exactly where the architecture
is emulated; each architecture's tree with a manifest of its own; and the
shell's reader (scripts/common.sh) seeing the same keys and values as the
Python one (scripts/manifest.py).

    python3 tests/checks/manifest_test.py <build dir>
"""

import os
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import manifest  # noqa: E402

# What the scripts look up, of the tree and of each architecture.
TREE_KEYS = ("arch", "triplet", "version", "runner", "product", "open", "arches")
ENTRY_FIELDS = ("TRIPLET", "PROCESSOR", "EMULATOR", "NATIVE_ON", "DEBIAN", "ELF_MACHINE")
ARCH_KEYS = ("run", "runner", "product", "tree")


def entries() -> dict:
    out = subprocess.run(["cmake", "-P", os.path.join(SOURCE, "cmake", "arches.cmake")], check=True,
                         capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def shell_read(tree: str) -> dict:
    script = ('. "$1/scripts/common.sh"; declare -A m; read_manifest m "$2"; '
              'for k in "${!m[@]}"; do printf "%s=%s\\n" "$k" "${m[$k]}"; done')
    out = subprocess.run(["bash", "-c", script, "manifest_test", SOURCE, tree], check=True, capture_output=True,
                         text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


def problems_of(build: str) -> list:
    problems = []
    tree, described = manifest.read(build), entries()
    problems += [f"no {key}" for key in TREE_KEYS if key not in tree]
    arches = manifest.items(tree.get("arches", ""))
    for arch in arches:
        fields = {k for k in described if k.startswith(arch + ".")}
        fields |= {k for k in tree if k.startswith(arch + ".") and k[len(arch) + 1:].isupper()}
        for key in sorted(fields):
            if described.get(key) != tree.get(key):
                problems.append(f"{key} is {tree.get(key)!r} here, {described.get(key)!r} in the entry")
        problems += [f"no {arch}.{key}" for key in ENTRY_FIELDS + ARCH_KEYS if f"{arch}.{key}" not in tree]
        if (tree.get(f"{arch}.run") == "emulated") != bool(tree.get(f"{arch}.runner")):
            problems.append(f"{arch} runs {tree.get(f'{arch}.run')!r} with the runner {tree.get(f'{arch}.runner')!r}")
        own = os.path.join(tree.get(f"{arch}.tree", ""), "manifest.txt")
        if not os.path.isfile(own):
            problems.append(f"{arch}: no {own}")
        elif manifest.read(os.path.dirname(own)).get("arch") != arch:
            problems.append(f"{own} is not the manifest of {arch}")
    if tree.get("arch") not in arches:
        problems.append(f"the tree's own architecture {tree.get('arch')!r} is not among {arches}")
    if tree.get("open") not in ("open", "openat"):
        problems.append(f"open is {tree.get('open')!r}")
    if shell_read(build) != tree:
        problems.append("scripts/common.sh reads the manifest otherwise than scripts/manifest.py")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = problems_of(sys.argv[1])
    for p in problems:
        print(f"manifest_test: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"manifest_test: {sys.argv[1]}/manifest.txt holds what the scripts read")


if __name__ == "__main__":
    main()
