"""Holds every system-call statement of an architecture's header to what its
kernel's system-call ABI says a call may change: each register the kernel
may leave changed (its result and error registers, and the ones it does not
preserve) must be an output or a clobber of the statement, and memory must be
a clobber. The sets are written here from the ABI's own documents, not from
the headers, so that a register dropped from a header's list fails here:
under qemu-user the dropped register is never really changed, and nothing
else would notice.

    clobbers.py <arch> <source dir> <compiler> [FLAGS...]

The compiler preprocesses runtime/core/arch.h for the architecture, so that
what is read is exactly the header the target picks, with its macros
expanded.
"""

import re
import subprocess
import sys

# What the kernel may leave changed across one system call, by architecture,
# besides memory. The sources:
#   man 2 syscall, its first table: the instruction, the number register, the
#     result and the error registers of every architecture;
#   x86-64: the AMD64 psABI, appendix A.2.1 (Linux conventions): the kernel
#     destroys rcx and r11; the result is in rax;
#   i386: the kernel's 32-bit entry (int $0x80, and __kernel_vsyscall of the
#     vDSO, whose only register result is eax) restores every register but
#     eax;
#   aarch64, arm, riscv64, s390x: the kernel's exit path restores every
#     register from the saved frame but the result register (x0, r0, a0, r2);
#   PowerPC, 32- and 64-bit: Documentation/arch/powerpc/syscall64-abi.rst:
#     register preservation follows the ELF ABI's calling sequence, so r0 and
#     r3 .. r12, ctr, xer and cr0 are volatile (cr0.SO the error flag, r3 the
#     result); cr1 and cr5 .. cr7 and lr are non-volatile for `sc`;
#   MIPS, o32 and n64: the result in v0 and the error flag in a3 (man 2
#     syscall); the kernel saves and restores only the callee-saved registers,
#     the arguments and sp, gp, ra around a call, so at, v1, the temporaries
#     t0 .. t9 ($8 .. $15, $24, $25; a4 .. a7 on n64) and hi and lo come back
#     changed.
# (register family, the pattern of the trapping instruction, what may change)
MIPS = ("mips", r"\bsyscall\b", {"$1", "$2", "$3", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
                                   "$24", "$25", "hi", "lo"})
POWERPC = ("powerpc", r"(^|\s)sc(\s|$)", {"r0", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
                                          "cr0", "ctr", "xer"})
ABI = {
    "x86_64": ("x86", r"\bsyscall\b", {"ax", "cx", "r11"}),
    "i386": ("x86", r"int \$0x80|call \*", {"ax"}),
    "aarch64": ("plain", r"\bsvc\b", {"x0"}),
    "arm": ("plain", r"\bsvc\b", {"r0"}),
    "armel": ("plain", r"\bsvc\b", {"r0"}),
    "riscv64": ("plain", r"\becall\b", {"a0"}),
    "s390x": ("plain", r"\bsvc\b", {"r2"}),
    "powerpc": POWERPC,
    "ppc64el": POWERPC,
    "mips64el": MIPS,
    "mipsel": MIPS,
}

X86_LETTERS = {"a": "ax", "b": "bx", "c": "cx", "d": "dx", "S": "si", "D": "di"}
MIPS_NAMES = {"at": 1, "v0": 2, "v1": 3, "a0": 4, "a1": 5, "a2": 6, "a3": 7, "t8": 24, "t9": 25}


def canonical(family: str, name: str) -> str:
    """One spelling per register: x86's rcx, ecx and %rcx as cx, PowerPC's 9
    as r9, MIPS's v0 as $2."""
    name = name.strip().lstrip("%")
    if family == "x86":
        m = re.match(r"^[re]?(ax|bx|cx|dx|si|di|bp|sp)$", name)
        return m.group(1) if m else name
    if family == "powerpc" and name.isdigit():
        return f"r{name}"
    if family == "mips":
        bare = name.lstrip("$")
        if bare in MIPS_NAMES:
            return f"${MIPS_NAMES[bare]}"
        return f"${bare}" if bare.isdigit() else bare
    return name


def split_top(text: str, separator: str) -> list:
    """`text` cut at each `separator` outside strings, parentheses and brackets."""
    parts, current, depth, quoted = [], "", 0, False
    for i, ch in enumerate(text):
        if quoted:
            current += ch
            if ch == '"' and text[i - 1] != "\\":
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch == separator and depth == 0:
            parts.append(current)
            current = ""
            continue
        current += ch
    parts.append(current)
    return parts


def statements(text: str):
    """Each `asm volatile(...)` of the text: (its start, its body)."""
    for m in re.finditer(r"\basm\s+volatile\s*\(", text):
        depth, quoted, at = 1, False, m.end()
        while depth:
            ch = text[at]
            if quoted:
                quoted = not (ch == '"' and text[at - 1] != "\\")
            elif ch == '"':
                quoted = True
            elif ch == "(":
                depth += 1
            elif ch == ")":
                depth -= 1
            at += 1
        yield m.start(), text[m.end():at - 1]


def strings(part: str) -> str:
    """The text of the string literals of `part`, escapes decoded."""
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', part))
    return text.encode("latin-1").decode("unicode_escape")


def check(arch: str, text: str) -> tuple:
    """(problems, how many system-call statements were held)."""
    family, trap, changed = ABI[arch]
    problems, held, variables, read_to = [], 0, {}, 0
    for start, body in statements(text):
        for name, register in re.findall(r'register\s+[\w ]+?\s+(\w+)\s+asm\s*\(\s*"([^"]+)"\s*\)',
                                         text[read_to:start]):
            variables[name] = canonical(family, register)
        read_to = start
        sections = split_top(body, ":") + ["", "", ""]
        template = strings(sections[0])
        if not re.search(trap, template, re.M):
            continue
        held += 1
        declared = set()
        for operand in split_top(sections[1], ","):
            m = re.match(r'\s*(?:\[\w+\]\s*)?"([^"]*)"\s*\(\s*(\w+)\s*\)', operand)
            if not m:
                continue
            letters = m.group(1).strip("=+&")
            if m.group(2) in variables and "r" in letters:
                declared.add(variables[m.group(2)])
            elif family == "x86" and letters in X86_LETTERS:
                declared.add(X86_LETTERS[letters])
        clobbers = {canonical(family, c) for c in re.findall(r'"([^"]*)"', sections[3])}
        declared |= clobbers
        functions = re.findall(r"\b(\w+)\s*\([^()]*\)\s*\{", text[:start])
        where = f"{functions[-1] if functions else '?'}: " + " ".join(template.split())
        for register in sorted(changed - declared):
            problems.append(f"{arch}: `{where}` neither outputs nor clobbers {register}, which the kernel "
                            f"may change")
        if "memory" not in clobbers:
            problems.append(f"{arch}: `{where}` does not clobber memory, which the kernel writes")
    return problems, held


def preprocessed(source: str, compiler: str, flags: list) -> str:
    header = f"{source}/runtime/core/arch.h"
    out = subprocess.run([compiler, *flags, "-std=c++20", "-ffreestanding", "-E", "-P", "-x", "c++", header],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"clobbers: {compiler} cannot preprocess {header}:\n{out.stderr}")
    return out.stdout


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ABI:
        sys.exit(__doc__)
    arch, source, compiler, flags = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    problems, held = check(arch, preprocessed(source, compiler, flags))
    if held == 0:
        problems.append(f"{arch}: no system-call statement found in its header")
    for p in problems:
        print(f"clobbers: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"clobbers: {arch}: {held} system-call statements declare all the ABI lets the kernel change")


if __name__ == "__main__":
    main()
