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
    del tests["e2e.valgrind.arm"]
    for name in ("e2e.trace_reader", "checks.repro_check", "checks.package_check", "checks.suites"):
        tests[name] = "script"
    return tests, {name: ("run", None, "") for name in tests}


GTEST_SKIP_OUTPUT = "x.cpp:9: Skipped\nno system-call filter here\n[  SKIPPED ] SysTranslation.EveryErrorNumberRow\n"
FILTER_SKIP = ("SysTranslation.EveryErrorNumberRow", "no system-call filter here", "emulated")


class Presence(unittest.TestCase):
    def problems(self, edit, allowed=(FILTER_SKIP,)):
        tests, ran = complete_run()
        edit(tests, ran)
        return suites.check(ARCHES, tests, ran, list(allowed))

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

    def test_a_skip_stated_for_named_architectures_holds_there_alone(self):
        cases = [
            # where it is stated, where it is skipped, whether that holds
            ("x86_64", "x86_64", True),
            ("x86_64", "arm", False),  # under the emulator, but not named
            ("arm,x86_64", "arm", True),
        ]
        for where, arch, holds in cases:
            with self.subTest(f"stated for {where}, skipped on {arch}"):
                named = (FILTER_SKIP[0], FILTER_SKIP[1], where)

                def edit(tests, ran, arch=arch):
                    ran[f"{arch}.SysTranslation.EveryErrorNumberRow"] = ("notrun", "SKIP_REGULAR_EXPRESSION_MATCHED",
                                                                        GTEST_SKIP_OUTPUT)
                self.assertEqual(self.problems(edit, [named]) == [], holds)


if __name__ == "__main__":
    unittest.main(verbosity=2)
