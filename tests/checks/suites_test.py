"""tests/checks/suites.py held to made-up ctest runs of the tests this tree
declares: a complete one holds, and each run with one thing missing or one
skip out of place is refused, naming it. The skips are the real
stated_skips.txt, held against where this tree's runs make them.

    python3 tests/checks/suites_test.py
"""

import glob
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suites  # noqa: E402

ARCHES = {"x86_64": False, "arm": True}  # arm under the emulator
TESTS = f"{suites.SOURCE}/tests"

# Where the runs of this tree leave each check out: valgrind's runs natively
# (valgrind runs no emulator), the others under the emulator. A skip the
# list states and no run makes, or one stated wider than this, fails.
SKIPS_MADE = {
    "e2e.faults:test_tiny_data_limit": "emulated",
    "Probe.RefusedBreakGivesOutOfMemoryAndUnknown": "emulated",
    "SysArguments.RefusedBeforeAnySystemCall": "emulated",
    "SysTranslation.EveryErrorNumberRow": "emulated",
    "e2e.valgrind:test_discipline": "native",
    "e2e.valgrind:test_each_failure_row": "native",
    "e2e.valgrind:test_unwritable_output": "native",
}
# Tests that tests/e2e/CMakeLists.txt declares only where no emulator runs.
NATIVE_ONLY = {"e2e.valgrind"}


def declared():
    """The tests the tree's CMake files declare: the stems of those named
    <stem>.${arch}, and the ones run once (no variable, no architecture)."""
    text = "".join(open(f).read() for f in glob.glob(f"{TESTS}/**/CMakeLists.txt", recursive=True) +
                   glob.glob(f"{TESTS}/**/*.cmake", recursive=True))
    names = re.findall(r"add_test\(NAME\s+([\w.${}]+)", text)
    known = re.findall(r"wordcount_describe_arch\((\w+)", open(f"{suites.SOURCE}/cmake/arches.cmake").read())
    per_arch = sorted({n[:-len(".${arch}")] for n in names if n.endswith(".${arch}") and "$" not in n[:-8]})
    once = sorted({n for n in names if "$" not in n and n.split(".")[-1] not in known})
    return per_arch, once
KERNELS = {"x86_64": ["amd64"], "arm": ["armmp", "versatile"]}  # arm under two


def complete_run():
    """ctest's list (name -> program) and results (name -> status, skip,
    output) of a tree in which every architecture runs every declared test
    once, each stated skip made where SKIPS_MADE says."""
    per_arch, once = declared()
    tests = {}
    for arch, emulated in ARCHES.items():
        for m in suites.folders(f"{TESTS}/unit"):
            tests[f"{arch}.{m.title()}Suite.Holds"] = f"unit_{m}_{arch}"
        for c in suites.folders(f"{TESTS}/fuzz/corpus"):
            tests[f"fuzz.replay.{c}.{arch}"] = f"fuzz_replay_{c}_{arch}"
        for stem in per_arch:
            if not (emulated and stem in NATIVE_ONLY):
                tests[f"{stem}.{arch}"] = "script"
        for tail in suites.kernel_tails(arch, KERNELS[arch]):
            for step in ["boot", "e2e"] + suites.runs.step_names(suites.folders(f"{TESTS}/unit")):
                tests[f"kernel.{step}.{tail}"] = "script"
    for name in once:
        tests[name] = "script"
    ran = {name: ("run", None, "") for name in tests}
    for check, reason, _ in suites.stated_skips():
        for arch, emulated in ARCHES.items():
            if SKIPS_MADE.get(check) == suites.kind(emulated):
                make_skip(tests, ran, arch, check, reason)
    return tests, ran


def make_skip(tests, ran, arch, check, reason):
    head, _, method = check.partition(":")
    if method:
        name = f"{head}.{arch}"
        tests.setdefault(name, "script")
        output = ran.get(name, ("", None, ""))[2] + f"SKIPPED CHECK {method}: {reason}\n"
    else:
        name = f"{arch}.{check}"
        tests[name] = f"unit_core_{arch}"
        output = f"x.cpp:9: Skipped\n{reason}\n[  SKIPPED ] {check}\n"
    ran[name] = ("notrun", "SKIP_REGULAR_EXPRESSION_MATCHED", output)


class Presence(unittest.TestCase):
    def problems(self, edit, allowed=None):
        tests, ran = complete_run()
        edit(tests, ran)
        return suites.check(ARCHES, tests, ran, suites.stated_skips() if allowed is None else allowed, KERNELS)

    def test_a_complete_run_holds(self):
        self.assertEqual(self.problems(lambda tests, ran: None), [])

    def test_the_fixture_makes_every_stated_skip(self):
        # The ones stated for named architectures are made on those alone,
        # which this fixture's two do not include.
        self.assertEqual(sorted(c for c, _, w in suites.stated_skips() if w in suites.SCOPES), sorted(SKIPS_MADE))

    def test_each_gap_is_named(self):
        def drop(program_or_name):
            def edit(tests, ran):
                for name in [n for n, p in tests.items() if program_or_name in (n, p)]:
                    del tests[name], ran[name]
            return edit

        def skip(arch, check, reason):
            return lambda tests, ran: make_skip(tests, ran, arch, check, reason)

        def kernel_skip(name):
            # A check the emulator stands in the way of, left out in a guest.
            def edit(tests, ran):
                ran[name] = ("notrun", "SKIP_REGULAR_EXPRESSION_MATCHED",
                             f"x.cpp:9: Skipped\n{filter_reason}\n[  SKIPPED ] SysTranslation.EveryErrorNumberRow\n")
            return edit

        def unmake(name):
            def edit(tests, ran):
                ran[name] = ("run", None, "")
            return edit

        def only_skipped(tests, ran):
            ran["e2e.arm"] = ("notrun", "SKIP_RETURN_CODE=77", "")

        def fail(tests, ran):
            ran["fuzz.replay.heap.arm"] = ("fail", None, "")

        def fail_step(tests, ran):
            ran["kernel.wordcount.pty.arm.versatile"] = ("fail", None, "")

        def unrun(tests, ran):
            del ran["probe_sys.file.x86_64"]

        def stranger(tests, ran):
            tests["e2e.stranger.arm"] = "script"
            ran["e2e.stranger.arm"] = ("run", None, "")

        filter_reason = "no system-call filter here"
        valgrind_reason = "only the freestanding binary run directly makes exactly its own system calls"
        cases = [
            # label, edit, a text that one problem must hold
            ("an architecture without a module's suite", drop("unit_core_arm"), "arm: no unit suite core"),
            ("a native architecture without valgrind", drop("e2e.valgrind.x86_64"), "x86_64: no end-to-end suite under"),
            ("no trace reader test", drop("e2e.trace_reader"), "trace reader's own tests did not run"),
            ("an emulator skip on a native architecture",
             skip("x86_64", "SysTranslation.EveryErrorNumberRow", filter_reason), "x86_64 runs here natively"),
            ("a native skip under the emulator", skip("arm", "e2e.valgrind:test_discipline", valgrind_reason),
             "arm runs under the emulator"),
            ("a skip with another reason", skip("arm", "SysTranslation.EveryErrorNumberRow", "no way here"),
             "no stated skip"),
            ("a skip that gives no reason", only_skipped, "e2e.arm skipped (no reason given"),
            ("a failed test", fail, "fuzz.replay.heap.arm failed"),
            ("a listed test that never ran", unrun, "probe_sys.file.x86_64 is listed but was not run"),
            ("a test that no required suite covers", stranger, "e2e.stranger.arm (script) falls under no suite"),
            ("a stated skip that no run made", unmake("arm.SysTranslation.EveryErrorNumberRow"),
             "stated skip SysTranslation.EveryErrorNumberRow (no system-call filter here) was made by no run"),
            ("no run under an architecture's second kernel", drop("kernel.unit.core.arm.versatile"),
             "arm: no unit.core under a real kernel (versatile)"),
            ("no boot under a native architecture's kernel", drop("kernel.boot.x86_64"),
             "x86_64: no boot under a real kernel among"),
            ("a step the guest did not run", drop("kernel.probe_sys.situations.arm"),
             "arm: no probe_sys.situations under a real kernel among"),
            ("a stated emulator skip under a real kernel", kernel_skip("kernel.unit.core.arm"),
             "where arm runs under a real kernel"),
            ("a failed step under a real kernel", fail_step, "kernel.wordcount.pty.arm.versatile failed"),
        ]
        for label, edit, named in cases:
            with self.subTest(label):
                found = self.problems(edit)
                self.assertTrue(any(named in p for p in found), found)

    def test_a_skip_wider_than_its_runs_is_refused(self):
        for check, reason, _ in [e for e in suites.stated_skips() if e[2] in suites.SCOPES]:
            with self.subTest(check):
                widened = [(c, r, "any" if c == check else w) for c, r, w in suites.stated_skips()]
                found = self.problems(lambda tests, ran: None, widened)
                self.assertIn(f"stated skip {check} ({reason}) is stated for any architecture but only "
                              f"{SKIPS_MADE[check]} ones made it: state it as {SKIPS_MADE[check]}", found)

    def test_the_list_is_read_strictly(self):
        for line in ("a.b\treason\teverywhere\twhy\n", "a.b\treason\temulated\n", "a.b\t\tnative\twhy\n"):
            with self.subTest(line), tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                f.write("# comment\n" + line)
                f.flush()
                with self.assertRaises(SystemExit):
                    suites.stated_skips(f.name)

    def test_a_skip_stated_for_named_architectures_holds_there_alone(self):
        check, reason = "SysTranslation.EveryErrorNumberRow", "no system-call filter here"
        cases = [
            # where it is stated, where it is skipped, whether that holds
            ("x86_64", "x86_64", True),
            ("x86_64", "arm", False),  # under the emulator, but not named
            ("arm,x86_64", "arm", True),
        ]
        for where, arch, holds in cases:
            with self.subTest(f"stated for {where}, skipped on {arch}"):
                allowed = [e for e in suites.stated_skips() if e[0] != check] + [(check, reason, where)]

                def edit(tests, ran, arch=arch):
                    ran["arm.SysTranslation.EveryErrorNumberRow"] = ("run", None, "")
                    make_skip(tests, ran, arch, check, reason)
                found = [p for p in self.problems(edit, allowed) if check in p]
                self.assertEqual(found == [], holds, found)


if __name__ == "__main__":
    unittest.main(verbosity=2)
