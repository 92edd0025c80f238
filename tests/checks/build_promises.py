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
        x86 ISA note, and the ISA line of MIPS's ABI flags) is
        exactly the description's list, "Tag: value" each; a RISC-V arch
        string is compared by its extensions, without their versions.
    build_promises.py baseline <debian arch> <triplet> <binary> <emulator cpu> [ISA...]
        The description's emulator core and ISA are those of the oldest
        machine the Debian architecture promises (BASELINES below); where
        the emulator cannot model that machine, every instruction of the
        binary must assemble for it.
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
        # MIPS states its instruction set in its ABI flags, not as a tag.
        m = re.match(r"(ISA): (MIPS\w+)$", line)
        if m:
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


# What each Debian architecture promises to run on, written here once and
# apart from cmake/arches.cmake: the qemu-user model of that oldest core, and
# the instruction-set attributes its programs may claim ("Tag: value", as
# `attributes` reads them; none where the ELF file states no ISA). A RISC-V
# arch string is held by its extensions: the ones named, each one at most,
# and zmmul, which m implies. For s390x, qemu-user has no z196 model and runs
# its own, newer one: the check then assembles the binary's instructions for
# the baseline instead (`assembles_for`).
BASELINES = {
    # x86-64 baseline (no x86-64-v2); qemu64 is that machine.
    "amd64": {"cpu": "qemu64", "isa": set()},
    # i686 (cmov, no SSE required); the Pentium II is the i686 core qemu has.
    "i386": {"cpu": "pentium2", "isa": set()},
    # ARMv8.0-A; the Cortex-A53 is an ARMv8.0-A core.
    "arm64": {"cpu": "cortex-a53", "isa": set()},
    # ARMv7-A with Thumb-2 and VFPv3-D16, no NEON; the Cortex-A8 is one.
    "armhf": {"cpu": "cortex-a8", "isa": {"Tag_CPU_name: 7-A", "Tag_CPU_arch: v7",
                                          "Tag_CPU_arch_profile: Application", "Tag_ARM_ISA_use: Yes",
                                          "Tag_THUMB_ISA_use: Thumb-2", "Tag_FP_arch: VFPv3-D16",
                                          "Tag_CPU_unaligned_access: v6"}},
    # ARMv5TE, soft-float; the ARM926EJ-S is an ARMv5TE core.
    "armel": {"cpu": "arm926", "isa": {"Tag_CPU_name: 5TE", "Tag_CPU_arch: v5TE", "Tag_ARM_ISA_use: Yes",
                                       "Tag_THUMB_ISA_use: Thumb-1"}},
    # RV64GC: I, M, A, F, D (G with Zicsr and Zifencei) and C; the U54 is one.
    "riscv64": {"cpu": "sifive-u54", "riscv": {"i", "m", "a", "f", "d", "c", "zicsr", "zifencei"},
                "riscv_implied": {"zmmul"}, "isa": None},
    # z196 (zEnterprise 196).
    "s390x": {"cpu": "qemu", "isa": set(), "assemble": "z196", "newest": "arch14"},
    # The G3, a PowerPC 750.
    "powerpc": {"cpu": "750", "isa": set()},
    # POWER8, little-endian.
    "ppc64el": {"cpu": "power8", "isa": set()},
    # MIPS64 release 2.
    "mips64el": {"cpu": "MIPS64R2-generic", "isa": {"ISA: MIPS64r2"}},
    # MIPS32 release 2; the 24Kf is a MIPS32r2 core with a floating-point unit.
    "mipsel": {"cpu": "24Kf", "isa": {"ISA: MIPS32r2"}},
}


def riscv_extensions(value: str) -> list:
    return [e for e in re.sub(r"\d+p\d+", "", value).removeprefix("rv64").split("_") if e]


def check_baseline(debian, triplet, binary, cpu, isa):
    if debian not in BASELINES:
        return [f"no baseline is stated for the Debian architecture {debian}"]
    promise = BASELINES[debian]
    problems = []
    if cpu != promise["cpu"]:
        problems.append(f"the emulator core {cpu} is not {promise['cpu']}, the core {debian} promises")
    claimed_isa = {normal(*w.split(": ", 1)) for w in isa}
    if "riscv" in promise:
        arch_lines = [a for a in claimed_isa if a.startswith("Tag_RISCV_arch: ")]
        found = riscv_extensions(arch_lines[0].split(": ", 1)[1]) if len(arch_lines) == 1 else []
        if not found:
            problems.append(f"the ISA names no single RISC-V arch string: {sorted(claimed_isa)}")
        for e in sorted(set(found) - promise["riscv"] - promise["riscv_implied"]):
            problems.append(f"the ISA names the extension {e}, which {debian} does not promise")
        for e in sorted(promise["riscv"] - set(found)):
            problems.append(f"the ISA lacks the extension {e}, which {debian} promises")
        for e in sorted({e for e in found if found.count(e) > 1}):
            problems.append(f"the ISA names the extension {e} twice")
    else:
        problems += [f"the ISA names {a}, which {debian} does not promise"
                     for a in sorted(claimed_isa - promise["isa"])]
        problems += [f"the ISA lacks {a}, which {debian} promises" for a in sorted(promise["isa"] - claimed_isa)]
    if "assemble" in promise:
        problems += assembles_for(triplet, binary, promise["assemble"], promise["newest"])
    return problems


def assembles_for(triplet, binary, baseline, newest):
    """Every instruction of the binary's code, disassembled, assembled again
    for `baseline`: one that assembles for the newest machine the assembler
    knows and not for the baseline is newer than the baseline. Branch
    targets become `.`, which changes no opcode."""
    dump = subprocess.run([f"{triplet}-objdump", "-d", "--no-show-raw-insn", binary], capture_output=True,
                          text=True, check=True).stdout
    lines = []
    for line in dump.splitlines():
        m = re.match(r"\s+([0-9a-f]+):\t(\S.*)$", line)
        if m:
            lines.append((m.group(1), re.sub(r"\b[0-9a-f]+ <[^>]*>", ".", m.group(2)).strip()))
    if not lines:
        return [f"{triplet}-objdump shows no instruction of {binary}"]

    def refused(march):
        out = subprocess.run([f"{triplet}-as", f"-march={march}", "-o", os.devnull, "-"], capture_output=True,
                             text=True, input="".join(f"{text}\n" for _, text in lines))
        return {int(m.group(1)) for m in re.finditer(r"^[^\n]*?:(\d+): Error", out.stderr, re.M)}

    problems = []
    newest_refuses = refused(newest)
    for n in sorted(newest_refuses)[:5]:
        problems.append(f"{lines[n - 1][1]!r} at {lines[n - 1][0]} does not assemble again even for {newest}: "
                        f"the disassembly is not read right")
    newer = sorted(refused(baseline) - newest_refuses)
    for n in newer[:10]:
        problems.append(f"{lines[n - 1][1]!r} at {lines[n - 1][0]} is newer than {baseline}")
    if len(newer) > 10:
        problems.append(f"... and {len(newer) - 10} more instructions newer than {baseline}")
    return problems


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "flags":
        problems = check_flags(*sys.argv[2:6], sys.argv[6:])
        held = f"{sys.argv[3]} in {sys.argv[2]}: flags {' '.join(sys.argv[6:]) or '(none)'}, -Werror {sys.argv[5]}"
    elif len(sys.argv) >= 3 and sys.argv[1] == "attributes":
        problems = check_attributes(sys.argv[2], sys.argv[3:])
        held = f"{sys.argv[2]}: {'; '.join(sys.argv[3:]) or 'no ISA attribute'}"
    elif len(sys.argv) >= 6 and sys.argv[1] == "baseline":
        problems = check_baseline(*sys.argv[2:6], sys.argv[6:])
        held = f"{sys.argv[2]}: {sys.argv[5]}; {'; '.join(sys.argv[6:]) or 'no ISA attribute'}"
    else:
        sys.exit(__doc__)
    for p in problems:
        print(f"build_promises: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"build_promises: {held}")


if __name__ == "__main__":
    main()
