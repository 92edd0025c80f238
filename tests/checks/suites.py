"""Holds a finished ctest run of a build tree to what every architecture must
run: the unit suite of each module, the freestanding probes, the ELF checks,
the replay of each fuzz corpus, the end-to-end pipe, terminal and fault
scripts, and on an architecture this machine runs itself the end-to-end
suite under valgrind. It reads the architectures from the tree's list, the
tests from `ctest --show-only=json-v1` and what became of them from ctest's
JUnit report, and fails when an architecture lacks a suite, when a suite
never held, or when anything skipped that the skip list (stated_skips.txt
beside this script) does not name with that reason for that kind of
architecture. It names suites and skips; it counts nothing.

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


def folders(path: str) -> list:
    return sorted(d for d in os.listdir(path) if os.path.isdir(os.path.join(path, d)))


# What each architecture must run, by the ctest names that stand for it:
# (what, a pattern over the test's name and the base name of its program,
# "all" or "native"). {arch} is the architecture; {module} and {corpus} are
# the folders of tests/unit and tests/fuzz/corpus, so a new module or corpus
# is required by being there.
SUITES = (
    [(f"unit suite {m}", rf"{{arch}}\.\S+ unit_{m}_{{arch}}", "all") for m in folders(f"{SOURCE}/tests/unit")] +
    [("freestanding ELF check", r"freestanding\.elf\.{arch} \S+", "all")] +
    [(f"freestanding probe {p}", rf"probe_sys\.{p}\.{{arch}} \S+", "all")
     for p in ("start", "break", "file", "situations")] +
    [("product ELF check", r"e2e\.elf\.{arch} \S+", "all"),
     ("build flags against the description", r"build\.flags\.{arch} \S+", "all"),
     ("instruction set against the description", r"build\.isa\.{arch} \S+", "all")] +
    [(f"fuzz replay {c}", rf"fuzz\.replay\.{c}\.{{arch}} \S+", "all") for c in folders(f"{SOURCE}/tests/fuzz/corpus")] +
    [("end-to-end pipe and terminal script", r"e2e\.{arch} \S+", "all"),
     ("end-to-end fault script", r"e2e\.faults\.{arch} \S+", "all"),
     ("end-to-end suite under valgrind", r"e2e\.valgrind\.{arch} \S+", "native")])
# What the tree runs once, for no architecture in particular.
ONCE = [("trace reader's own tests", r"e2e\.trace_reader \S+"),
        ("reproducibility check's own test", r"checks\.repro_check \S+"),
        ("package check's own test", r"checks\.package_check \S+"),
        ("this check's own test", r"checks\.suites \S+")]


def architectures(build: str) -> dict:
    """Each architecture the tree builds -> whether its description has its
    programs run under the emulator here (architectures.txt of the tree)."""
    with open(os.path.join(build, "architectures.txt")) as f:
        return {arch: how == "emulated" for arch, how in (line.split() for line in f if line.strip())}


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


def stated_skips() -> list:
    """stated_skips.txt: (check without its architecture, reason, where)."""
    entries = []
    with open(os.path.join(HERE, "stated_skips.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                check, reason, where = line.rstrip("\n").split("\t")[:3]
                entries.append((check, reason, where))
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


def applies(where: str, arch: str, emulated: bool) -> bool:
    """Where a stated skip holds: everywhere, under the emulator, or on the
    architectures it names."""
    if where == "any":
        return True
    if where == "emulated":
        return emulated
    return arch in where.split(",")


def check(arches: dict, tests: dict, ran: dict, allowed: list) -> list:
    problems = []
    # A test holds its suite when it passed, or when all it left out is stated.
    held_by = set()
    for name, (status, skipped, output) in sorted(ran.items()):
        arch = arch_of(name, arches)
        emulated = arches.get(arch, False)
        if status == "fail":
            problems.append(f"{name} failed")
            continue
        unstated = []
        for check_name, reason in skips_in(name, status, skipped, output):
            ok = stated(arch, emulated, check_name, reason, allowed)
            print(f"suites: skipped {check_name}: {reason}{'' if ok else '  <- not a stated emulator skip'}")
            if not ok:
                unstated.append(check_name)
                problems.append(f"{check_name} skipped ({reason}), which is no stated emulator skip"
                                f"{'' if emulated else f' and {arch or name} runs here natively'}")
        if status == "run" or (status == "notrun" and skipped is not None and not unstated):
            held_by.add(name)
    for arch, emulated in arches.items():
        held = []
        for what, pattern, where in SUITES:
            if where == "native" and emulated:
                continue
            rule = re.compile(pattern.replace("{arch}", re.escape(arch)) + "$")
            names = [n for n, program in tests.items() if rule.match(f"{n} {program}")]
            if not names:
                problems.append(f"{arch}: no {what} among ctest's tests")
            elif not any(n in held_by for n in names):
                problems.append(f"{arch}: {what} never held: {', '.join(sorted(names)[:3])}")
            else:
                held.append(what)
        print(f"suites: {arch}{' (emulated)' if emulated else ''}: {'; '.join(held)}")
    for what, pattern in ONCE:
        if not any(re.match(pattern + "$", f"{n} {p}") and n in held_by for n, p in tests.items()):
            problems.append(f"{what} did not run")
    for name in tests:
        if name not in ran:
            problems.append(f"{name} is listed but was not run")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, report = sys.argv[1:]
    problems = check(architectures(build), listed_tests(build), results(report), stated_skips())
    for p in problems:
        print(f"suites: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print("suites: every architecture ran every suite; every skip is a stated one")


if __name__ == "__main__":
    main()
