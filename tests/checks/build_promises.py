"""What an architecture's description in cmake/arches.cmake promises, held
against what was built.

    build_promises.py flags <tree> <product target> <object library> <werror ON|OFF> [FLAGS...]
        The product and its runtime were compiled and linked with every flag
        of the description, with -Werror exactly when the tree that made the
        architecture's tree was configured with it, and with no machine
        flag (-m...) that the description does not name.
    build_promises.py attributes <binary> [ATTRIBUTE...]
        The ISA the binary claims (every ELF build attribute that is not
        about the calling convention, Tag_ABI_* and Tag_GNU_*_ABI_*, and every
        x86 ISA note) is
        exactly the description's list, "Tag: value" each; a RISC-V arch
        string is compared by its extensions, without their versions.
"""

import os
import re
import shlex
import subprocess
import sys


def fail(text: str):
    print(f"build_promises: {text}", file=sys.stderr)
    sys.exit(1)


def flags_of(tree: str, target: str) -> tuple:
    """The compile flags and the link command of a target, from the tree's
    generated build files."""
    folder = os.path.join(tree, "CMakeFiles", f"{target}.dir")
    try:
        with open(os.path.join(folder, "flags.make")) as f:
            compile_line = next(line for line in f if line.startswith("CXX_FLAGS = "))
    except (OSError, StopIteration):
        fail(f"{folder} shows no compile flags of {target}: is the tree configured and generated with Makefiles?")
    link = ""
    if os.path.exists(os.path.join(folder, "link.txt")):
        with open(os.path.join(folder, "link.txt")) as f:
            link = f.read()
    return shlex.split(compile_line[len("CXX_FLAGS = "):]), shlex.split(link)


def check_flags(tree, target, library, werror, wanted):
    problems = []
    compile_flags, link_flags = flags_of(tree, target)
    library_flags, _ = flags_of(tree, library)
    for what, flags in ((f"{target}'s compile", compile_flags), (f"{library}'s compile", library_flags),
                        (f"{target}'s link", link_flags)):
        for flag in wanted:
            if flag not in flags:
                problems.append(f"{what} lacks {flag}, which the description names")
        for flag in flags:
            if flag.startswith("-m") and flag not in wanted:
                problems.append(f"{what} has the machine flag {flag}, which the description does not name")
        if what.endswith("compile") and ("-Werror" in flags) != (werror == "ON"):
            problems.append(f"{what} {'lacks' if werror == 'ON' else 'has'} -Werror; "
                            f"the tree that made this one has WORDCOUNT_WERROR={werror}")
    return problems


def claimed(binary: str) -> set:
    attributes = subprocess.run(["readelf", "-A", binary], capture_output=True, text=True, check=True).stdout
    notes = subprocess.run(["readelf", "-n", binary], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in attributes.splitlines():
        m = re.match(r"\s+(Tag_\w+): (.*)$", line)
        if m and "ABI_" not in m.group(1):
            found.add(normal(m.group(1), m.group(2)))
    for line in notes.splitlines():
        m = re.match(r"\s+Properties: (x86 ISA \w+): (.*)$", line) or re.match(r"\s+(x86 ISA \w+): (.*)$", line)
        if m:
            found.add(normal(m.group(1), m.group(2)))
    return found


def normal(tag: str, value: str) -> str:
    value = value.strip().strip('"')
    if tag == "Tag_RISCV_arch":
        value = re.sub(r"\d+p\d+", "", value)
    return f"{tag}: {value}"


def check_attributes(binary, wanted):
    want = {normal(*w.split(": ", 1)) for w in wanted}
    got = claimed(binary)
    return ([f"{os.path.basename(binary)} claims {a}, which the description does not" for a in sorted(got - want)] +
            [f"{os.path.basename(binary)} lacks {a}, which the description promises" for a in sorted(want - got)])


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "flags":
        problems = check_flags(*sys.argv[2:6], sys.argv[6:])
        held = f"{sys.argv[3]} in {sys.argv[2]}: flags {' '.join(sys.argv[6:]) or '(none)'}, -Werror {sys.argv[5]}"
    elif len(sys.argv) >= 3 and sys.argv[1] == "attributes":
        problems = check_attributes(sys.argv[2], sys.argv[3:])
        held = f"{sys.argv[2]}: {'; '.join(sys.argv[3:]) or 'no ISA attribute'}"
    else:
        sys.exit(__doc__)
    for p in problems:
        print(f"build_promises: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"build_promises: {held}")


if __name__ == "__main__":
    main()
