"""tests/checks/suites.py held to made-up ctest runs: a complete one holds,
and each run with one thing missing or one skip out of place is refused,
naming it.

    python3 tests/checks/suites_test.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suites  # noqa: E402

ARCHES = {"x86_64": False, "arm": True}  # arm under the emulator
KERNELS = {"x86_64": ["amd64"], "arm": ["armmp", "versatile"]}  # arm under two


def complete_run():
    """ctest's list (name -> program) and results (name -> status, skip, output)
    of a tree in which every architecture runs every suite once."""
    tests = {}
    for arch in ARCHES:
        for m in suites.folders(f"{suites.SOURCE}/tests/unit"):
            tests[f"{arch}.{m.title()}Suite.Holds"] = f"unit_{m}_{arch}"
        tests[f"{arch}.SysTranslation.EveryErrorNumberRow"] = f"unit_core_{arch}"
        for c in suites.folders(f"{suites.SOURCE}/tests/fuzz/corpus"):
            tests[f"fuzz.replay.{c}.{arch}"] = f"fuzz_replay_{c}_{arch}"
        for name in ("freestanding.elf", "probe_sys.start", "probe_sys.break", "probe_sys.file",
                     "probe_sys.situations", "e2e.elf", "build.flags", "build.isa", "e2e", "e2e.faults",
                     "e2e.valgrind"):
            tests[f"{name}.{arch}"] = "script"
        for tail in suites.kernel_tails(arch, KERNELS[arch]):
            for step in ["boot"] + suites.runs.step_names(suites.folders(f"{suites.SOURCE}/tests/unit")):
                tests[f"kernel.{step}.{tail}"] = "script"
    del tests["e2e.valgrind.arm"]
    for name in ("e2e.trace_reader", "checks.repro_check", "checks.package_check", "checks.suites"):
        tests[name] = "script"
    return tests, {name: ("run", None, "") for name in tests}


GTEST_SKIP_OUTPUT = "x.cpp:9: Skipped\nno system-call filter here\n[  SKIPPED ] SysTranslation.EveryErrorNumberRow\n"
FILTER_SKIP = ("SysTranslation.EveryErrorNumberRow", "no system-call filter here", "emulated")


class Presence(unittest.TestCase):
    def problems(self, edit):
        tests, ran = complete_run()
        edit(tests, ran)
        return suites.check(ARCHES, tests, ran, [FILTER_SKIP], KERNELS)

    def test_a_complete_run_holds(self):
        self.assertEqual(self.problems(lambda tests, ran: None), [])

    def test_each_gap_is_named(self):
        def drop(program_or_name):
            def edit(tests, ran):
                for name in [n for n, p in tests.items() if program_or_name in (n, p)]:
                    del tests[name], ran[name]
            return edit

        def skip(name, output, status="notrun"):
            def edit(tests, ran):
                ran[name] = (status, "SKIP_REGULAR_EXPRESSION_MATCHED", output)
            return edit

        def only_skipped(tests, ran):
            ran["e2e.arm"] = ("notrun", "SKIP_RETURN_CODE=77", "")

        def fail(tests, ran):
            ran["fuzz.replay.heap.arm"] = ("fail", None, "")

        def fail_step(tests, ran):
            ran["kernel.wordcount.pty.arm.versatile"] = ("fail", None, "")

        def unrun(tests, ran):
            del ran["probe_sys.file.x86_64"]

        cases = [
            # label, edit, a text that one problem must hold
            ("an architecture without a module's suite", drop("unit_core_arm"), "arm: no unit suite core"),
            ("a native architecture without valgrind", drop("e2e.valgrind.x86_64"), "x86_64: no end-to-end suite under"),
            ("no trace reader test", drop("e2e.trace_reader"), "trace reader's own tests did not run"),
            ("a stated skip on a native architecture", skip("x86_64.SysTranslation.EveryErrorNumberRow", GTEST_SKIP_OUTPUT),
             "runs here natively"),
            ("a skip with another reason", skip("arm.SysTranslation.EveryErrorNumberRow",
                                                 GTEST_SKIP_OUTPUT.replace("filter", "way")),
             "no stated emulator skip"),
            ("a skip that gives no reason", only_skipped, "e2e.arm skipped (no reason given"),
            ("a failed test", fail, "fuzz.replay.heap.arm failed"),
            ("a listed test that never ran", unrun, "probe_sys.file.x86_64 is listed but was not run"),
            ("no run under an architecture's second kernel", drop("kernel.unit.core.arm.versatile"),
             "arm: no unit.core under a real kernel (versatile)"),
            ("no boot under a native architecture's kernel", drop("kernel.boot.x86_64"),
             "x86_64: no boot under a real kernel among"),
            ("a step the guest did not run", drop("kernel.probe_sys.situations.arm"),
             "arm: no probe_sys.situations under a real kernel among"),
            ("a stated emulator skip under a real kernel", skip("kernel.unit.core.arm", GTEST_SKIP_OUTPUT),
             "which is no stated emulator skip under a real kernel"),
            ("a failed step under a real kernel", fail_step, "kernel.wordcount.pty.arm.versatile failed"),
        ]
        for label, edit, named in cases:
            with self.subTest(label):
                found = self.problems(edit)
                self.assertTrue(any(named in p for p in found), found)

    def test_a_stated_skip_on_the_emulator_holds(self):
        def edit(tests, ran):
            ran["arm.SysTranslation.EveryErrorNumberRow"] = ("notrun", "SKIP_REGULAR_EXPRESSION_MATCHED",
                                                           GTEST_SKIP_OUTPUT)
        self.assertEqual(self.problems(edit), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
