"""Holds a finished ctest run of a build tree to what every architecture must
run: the unit suite of each module, the freestanding probes, the ELF checks,
the start probe and an end-to-end run of the unoptimised form, the checks of
its description against its build, Debian's baseline and its kernel's ABI,
the replay of each fuzz corpus, the end-to-end pipe, terminal and fault
scripts, and on an architecture this machine runs itself the end-to-end
suite under valgrind, and under each real kernel of the architecture every
step of tests/kernel/runs.py with no emulator skip. It reads the
architectures and their kernels from the tree's manifest, the tests from
`ctest --show-only=json-v1` and what became of them from ctest's
JUnit report, and fails when an architecture lacks a suite, when a suite
never held, when anything skipped that the skip list (stated_skips.txt
beside this script) does not name with that reason for that kind of
architecture, when a stated skip is wider than the runs need or was made by
no run at all, and when the tree runs a test that no entry of its list of
required suites covers. It names suites and skips; it counts nothing.

    python3 tests/checks/suites.py <build dir> <JUnit report of its ctest run>
"""

import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "kernel"))
import manifest  # noqa: E402
import runs  # noqa: E402


def folders(path: str) -> list:
    return sorted(d for d in os.listdir(path) if os.path.isdir(os.path.join(path, d)))


# What each architecture must run, by the ctest names that stand for it:
# (what, a pattern over the test's name and the base name of its program,
# "all" or "native"). {arch} is the architecture; {module} and {corpus} are
# the folders of tests/unit and tests/fuzz/corpus, so a new module or corpus
# is required by being there. Every test the tree runs must fall under one
# entry here or in ONCE, so a suite left out of this list fails the check
# rather than going unwatched; a new suite is one entry.
SUITES = (
    [(f"unit suite {m}", rf"{{arch}}\.\S+ unit_{m}_{{arch}}", "all") for m in folders(f"{SOURCE}/tests/unit")] +
    [("freestanding ELF check", r"freestanding\.elf\.{arch} \S+", "all")] +
    [(f"freestanding probe {p}", rf"probe_sys\.{p}\.{{arch}} \S+", "all")
     for p in ("start", "break", "file", "file_setup", "situations")] +
    [("unoptimised start probe", r"unoptimised\.start\.{arch} \S+", "all"),
     ("unoptimised end-to-end run", r"unoptimised\.e2e\.{arch} \S+", "all"),
     ("product ELF check", r"e2e\.elf\.{arch} \S+", "all"),
     ("build flags against the description", r"build\.flags\.{arch} \S+", "all"),
     ("instruction set against the description", r"build\.isa\.{arch} \S+", "all"),
     ("description against Debian's baseline", r"build\.baseline\.{arch} \S+", "all"),
     ("system-call clobbers against the kernel's ABI", r"build\.clobbers\.{arch} \S+", "all")] +
    [(f"fuzz replay {c}", rf"fuzz\.replay\.{c}\.{{arch}} \S+", "all") for c in folders(f"{SOURCE}/tests/fuzz/corpus")] +
    [("end-to-end pipe and terminal script", r"e2e\.{arch} \S+", "all"),
     ("end-to-end fault script", r"e2e\.faults\.{arch} \S+", "all"),
     ("end-to-end suite under valgrind", r"e2e\.valgrind\.{arch} \S+", "native")] +
    # Under each real kernel of the architecture: {arch} is then the
    # architecture, or the architecture and the kernel beyond its first.
    [("boot under a real kernel", r"kernel\.boot\.{arch} \S+", "kernel")] +
    [("end-to-end scripts under a real kernel", r"kernel\.e2e\.{arch} \S+", "kernel")] +
    [(f"{step} under a real kernel", rf"kernel\.{re.escape(step)}\.{{arch}} \S+", "kernel")
     for step in runs.step_names(folders(f"{SOURCE}/tests/unit"))])
# What the tree runs once, for no architecture in particular.
ONCE = [("trace reader's own tests", r"e2e\.trace_reader \S+"),
        ("harness's case limit against a program that waits", r"e2e\.case_limit \S+"),
        ("reproducibility check's own test", r"checks\.repro_check \S+"),
        ("package check's own test", r"checks\.package_check \S+"),
        ("this check's own test", r"checks\.suites \S+"),
        ("the manifest's check", r"checks\.manifest \S+")]


def architectures(build: str) -> dict:
    """Each architecture the tree builds -> whether its description has its
    programs run under the emulator here (the tree's manifest.txt)."""
    tree = manifest.read(build)
    return {arch: tree[f"{arch}.run"] == "emulated" for arch in manifest.items(tree["arches"])}


def kernels_of(build: str) -> dict:
    """Each architecture -> the kernels it runs under, where the tree runs the
    kernel tests (the manifest's kernel_tests and each entry's KERNELS)."""
    tree = manifest.read(build)
    if tree.get("kernel_tests") != "ON":
        return {}
    return {arch: manifest.items(tree.get(f"{arch}.KERNELS", "")) for arch in manifest.items(tree["arches"])}


def kernel_tails(arch: str, kernels: list) -> list:
    """How the kernel tests of `arch` end: the architecture for its first
    kernel, <arch>.<kernel> for each other one; the architecture alone where
    none is described, whose boot then fails."""
    return [arch] + [f"{arch}.{k}" for k in kernels[1:]]


def listed_tests(build: str) -> dict:
    """ctest's tests of the tree: name -> base name of the program it runs
    (past the emulator, for a suite run through one)."""
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    tests = {}
    for t in json.loads(out.stdout)["tests"]:
        programs = [os.path.basename(a) for a in t.get("command", []) if not a.startswith("-")]
        tests[t["name"]] = next((p for p in programs if not p.startswith(("qemu-", "python"))),
                                programs[0] if programs else "")
    return tests


def results(report: str) -> dict:
    """JUnit report -> name -> (ctest status, skip message or None, output)."""
    found = {}
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        skipped = case.find("skipped")
        out = case.find("system-out")
        found[case.get("name")] = (case.get("status"), None if skipped is None else skipped.get("message", ""),
                                   out.text or "" if out is not None else "")
    return found


# How a script or a suite reports a check it left out, with its reason.
GTEST_SKIP = re.compile(r"^[^\n]*: Skipped\n([^\n]*)", re.M)
SCRIPT_SKIP = re.compile(r"^SKIPPED CHECK (\w+): (.*)$", re.M)


def skips_in(name: str, status: str, skipped, output: str) -> list:
    """The (check, reason) pairs that one ctest test left out."""
    found = [(name, m.group(1).strip()) for m in GTEST_SKIP.finditer(output)]
    found += [(f"{name}:{m.group(1)}", m.group(2)) for m in SCRIPT_SKIP.finditer(output)]
    if (status == "notrun" or skipped is not None) and not found:
        # A skip that says nothing of why.
        found.append((name, f"no reason given ({skipped or status})"))
    return found


# Where a stated skip may be made: on the architectures run under the
# emulator, on the ones this machine runs itself, or on both.
SCOPES = ("emulated", "native", "any")
# Or the architectures a skip is stated for, comma-separated, each one that
# cmake/arches.cmake describes.
with open(f"{SOURCE}/cmake/arches.cmake") as arches_file:
    KNOWN_ARCHES = set(re.findall(r"^wordcount_describe_arch\((\w+)", arches_file.read(), re.M))


def scope_is_known(where: str) -> bool:
    return where in SCOPES or all(a in KNOWN_ARCHES for a in where.split(","))


def kind(emulated: bool) -> str:
    return "emulated" if emulated else "native"


def applies(where: str, arch: str, emulated: bool) -> bool:
    """Where a stated skip holds: everywhere, under the emulator, where this
    machine runs the programs itself, or on the architectures it names."""
    if where in SCOPES:
        return where in (kind(emulated), "any")
    return arch in where.split(",")


STATED_SKIPS = os.path.join(HERE, "stated_skips.txt")


def stated_skips(path: str = STATED_SKIPS) -> list:
    """stated_skips.txt: (check without its architecture, reason, where)."""
    entries = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.strip() and not line.startswith("#"):
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 4 or not scope_is_known(fields[2]) or not fields[1] \
                        or not fields[3]:
                    sys.exit(f"suites: {path}:{number}: not check, reason, one of {', '.join(SCOPES)} or a list of "
                             f"architectures, and why, tab-separated")
                entries.append(tuple(fields[:3]))
    return entries


def without_arch(name: str, arch: str) -> str:
    head, _, tail = name.partition(":")
    parts = [p for p in head.split(".") if p != arch]
    return ".".join(parts) + (":" + tail if tail else "")


def arch_of(name: str, arches) -> str:
    parts = name.partition(":")[0].split(".")
    return next((a for a in arches if a in parts), "")


def stated(arch: str, emulated: bool, check_name: str, reason: str, allowed: list) -> bool:
    bare = without_arch(check_name, arch)
    return any(bare == c and reason == r and applies(where, arch, emulated) for c, r, where in allowed)


def required_by(name: str, program: str, arches) -> str:
    """The entry of SUITES or ONCE that covers a test, or "" for none."""
    arch = arch_of(name, arches)
    for what, pattern, where in SUITES:
        # A kernel run beyond the architecture's first kernel ends <arch>.<kernel>.
        tail = re.escape(arch) + (r"(\.[\w-]+)?" if where == "kernel" else "")
        if arch and re.match(pattern.replace("{arch}", tail) + "$", f"{name} {program}"):
            return what
    return next((what for what, pattern in ONCE if re.match(pattern + "$", f"{name} {program}")), "")


def check(arches: dict, tests: dict, ran: dict, allowed: list, kernels: dict = None) -> list:
    kernels = kernels or {}
    problems = []
    # A test holds its suite when it passed, or when all it left out is stated.
    held_by = set()
    # Each stated skip -> the kinds of architecture on which a run made it.
    made = {(c, r): set() for c, r, _ in allowed}
    for name, (status, skipped, output) in sorted(ran.items()):
        arch = arch_of(name, arches)
        # Under a real kernel no emulator stands in the way of any check.
        emulated = arches.get(arch, False) and not name.startswith("kernel.")
        if status == "fail":
            problems.append(f"{name} failed")
            continue
        unstated = []
        for check_name, reason in skips_in(name, status, skipped, output):
            ok = stated(arch, emulated, check_name, reason, allowed)
            if ok:
                made[(without_arch(check_name, arch), reason)].add(kind(emulated))
            print(f"suites: skipped {check_name}: {reason}{'' if ok else '  <- not a stated skip'}")
            if not ok:
                unstated.append(check_name)
                where = "under a real kernel" if name.startswith("kernel.") else \
                    "under the emulator" if emulated else "here natively"
                problems.append(f"{check_name} skipped ({reason}), which is no stated skip where {arch or name} "
                                f"runs {where}")
        if status == "run" or (status == "notrun" and skipped is not None and not unstated):
            held_by.add(name)
    for arch, emulated in arches.items():
        held = []
        for what, pattern, where in SUITES:
            if where == "native" and emulated:
                continue
            if where == "kernel" and arch not in kernels:
                continue
            for tail in kernel_tails(arch, kernels[arch]) if where == "kernel" else [arch]:
                rule = re.compile(pattern.replace("{arch}", re.escape(tail)) + "$")
                names = [n for n, program in tests.items() if rule.match(f"{n} {program}")]
                label = what if tail == arch else f"{what} ({tail.split('.', 1)[1]})"
                if not names:
                    problems.append(f"{arch}: no {label} among ctest's tests")
                elif not any(n in held_by for n in names):
                    problems.append(f"{arch}: {label} never held: {', '.join(sorted(names)[:3])}")
                else:
                    held.append(label)
        print(f"suites: {arch}{' (emulated)' if emulated else ''}: {'; '.join(held)}")
    for what, pattern in ONCE:
        if not any(re.match(pattern + "$", f"{n} {p}") and n in held_by for n, p in tests.items()):
            problems.append(f"{what} did not run")
    for name, program in sorted(tests.items()):
        if name not in ran:
            problems.append(f"{name} is listed but was not run")
        if not required_by(name, program, arches):
            problems.append(f"{name} ({program}) falls under no suite this check requires")
    problems += skip_scopes(arches, ran, allowed, made)
    return problems


def skip_scopes(arches: dict, ran: dict, allowed: list, made: dict) -> list:
    """Each stated skip held to the narrowest scope that the runs need: one
    stated for any architecture that only one kind made, while the tree holds
    both, and one that no run made although its test ran where it may be
    made (stale), are refused."""
    problems = []
    kinds = {kind(e) for e in arches.values()}
    for check_name, reason, where in allowed:
        kinds_made = made[(check_name, reason)]
        head = check_name.partition(":")[0]
        test_ran = any(without_arch(n, arch_of(n, arches)) == head and
                       applies(where, arch_of(n, arches), arches.get(arch_of(n, arches), False)) for n in ran)
        if not kinds_made and test_ran:
            problems.append(f"stated skip {check_name} ({reason}) was made by no run: stale")
        elif where == "any" and len(kinds_made) == 1 and kinds == {"emulated", "native"}:
            only = next(iter(kinds_made))
            problems.append(f"stated skip {check_name} ({reason}) is stated for any architecture but only {only} "
                            f"ones made it: state it as {only}")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, report = sys.argv[1:]
    problems = check(architectures(build), listed_tests(build), results(report), stated_skips(), kernels_of(build))
    for p in problems:
        print(f"suites: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print("suites: every architecture ran every suite; every skip is a stated one")


if __name__ == "__main__":
    main()
