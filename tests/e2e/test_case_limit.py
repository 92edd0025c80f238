"""The harness's limit on a case's time, held to a program that waits: each
way of running it fails the case as a Hang once the case's time is up, with
every process of the run gone, and the script stops at that case.

    python3 test_case_limit.py
"""

import io
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wordcount_harness as harness  # noqa: E402

# A program that waits, and whose own child waits too: a kill of the run's
# first process alone would leave the child behind.
WAITER = "#!/bin/sh\nsleep 60 &\necho $! > waiter.pid\nwait\n"
LIMIT = 1.0


class Limit(harness.WorkFolder):
    def setUp(self):
        super().setUp()
        self.waiter = os.path.join(self.dir, "waiter.sh")
        with open(self.waiter, "w") as f:
            f.write(WAITER)
        os.chmod(self.waiter, 0o755)
        self.input = os.open(os.devnull, os.O_RDONLY)
        self.addCleanup(os.close, self.input)

    def test_every_way_of_running_fails_a_waiting_program_in_time(self):
        runs = [
            ("piped", lambda: harness.run_piped(self.waiter, b"notes.txt\n", self.dir)),
            ("on a terminal", lambda: harness.run_on_terminal(self.waiter, b"notes.txt\n", self.dir)),
            ("with a descriptor as input", lambda: harness.run_process([self.waiter], input_fd=self.input, cwd=self.dir)),
        ]
        for label, run in runs:
            with self.subTest(label):
                harness._case_deadline[0] = time.monotonic() + LIMIT
                started = time.monotonic()
                with self.assertRaises(harness.Hang):
                    run()
                self.assertLess(time.monotonic() - started, LIMIT + 3)
                with open(os.path.join(self.dir, "waiter.pid")) as f:
                    child = int(f.read())
                self.assertTrue(gone(child), f"the waiter's child {child} outlived its run")

    def test_the_script_stops_at_the_first_hang(self):
        ran = []

        class Cases(unittest.TestCase):
            def test_1_waits(self):
                ran.append("waits")
                raise harness.Hang("a run still ran")

            def test_2_after(self):
                ran.append("after")

        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Cases)
        result = unittest.TextTestRunner(stream=io.StringIO(), resultclass=harness.StopAtHang).run(suite)
        self.assertEqual((ran, len(result.failures)), (["waits"], 1))


def gone(pid: int) -> bool:
    """Whether the process has ended (a zombie's parent is gone too, and init
    reaps it within moments)."""
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
