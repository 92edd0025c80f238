"""Fault injection on the real wordcount binary: a heap the system refuses,
standard descriptors closed, standard input that cannot be read, writes
refused part-way through a line, and input that ends in the middle of a name.
Each case checks the exact bytes on standard output and standard error, the
exit status, and how much of standard input the run consumed (standard input
is a regular file here, whose offset the child shares with this process).

    python3 test_faults.py --binary build/ci/wordcount --tree build/ci
    python3 test_faults.py --binary build/ci/wordcount-riscv64 --emulator qemu-riscv64 --tree build/ci/arch/riscv64
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wordcount_harness import (HOSTED, NOT_A_TERMINAL, PROMPT, TARGET, Setup, WorkFolder, error_line,  # noqa: E402
                               main, page_size, result_line, run_spawned, skip_incomplete)


class Case(WorkFolder):
    def setUp(self):
        super().setUp()
        self.put("notes.txt", b"one two\n")

    def run_with(self, typed, stdin=None, stdout=None, close=(), preexec=None):
        """Runs the binary with `typed` in a regular file as standard input
        (or the open descriptor `stdin`), standard output and error as pipes
        unless `stdout` is an open file, and the descriptors in `close` closed."""
        in_path = os.path.join(self.dir, "typed.in")
        with open(in_path, "wb") as f:
            f.write(typed)
        in_fd = stdin if stdin is not None else os.open(in_path, os.O_RDONLY)

        setup = Setup(close=close) if preexec is None else Setup(preexec.ignore, preexec.nobody, preexec.limits,
                                                                  preexec.close + tuple(close))
        try:
            run = run_spawned(TARGET.binary, in_fd, self.dir, stdout=stdout if stdout is not None else subprocess.PIPE,
                              preexec_fn=setup)
            run.consumed = os.lseek(in_fd, 0, os.SEEK_CUR)
        finally:
            if stdin is None:
                os.close(in_fd)
        return run

    def assert_outcome(self, run, stdout, stderr, status, consumed):
        self.assertEqual((run.stdout, run.stderr, run.status, run.consumed), (stdout, stderr, status, consumed))


class HeapRefused(Case):
    def test_tiny_data_limit(self):
        """The 16 KiB region at start-up is more than a data limit of one
        page allows: nothing else has happened yet, the error line is the
        only output, and nothing is read."""
        if HOSTED:
            self.skipTest("the sanitizers' runtime maps far more than any tiny data limit allows")
        if TARGET.emulator:
            # qemu-user needs far more than a page of data to start, and it
            # keeps the program's break in mappings of its own, which no
            # limit of the host process refuses alone: measured, a limit of
            # the address space either stops the emulator or lets the
            # program's 16 KiB through, varying from run to run.
            skip_incomplete(self, "under the emulator, no limit refuses only the program's heap")

        # One of the kernel's pages, 4 KiB or 64 KiB: the data segment's
        # own page fits, and the region's first page of break does not.
        page = page_size()
        run = self.run_with(b"notes.txt\n", preexec=Setup(limits={"DATA": page}))
        self.assert_outcome(run, b"", error_line("Out of memory"), 1, 0)


class ClosedDescriptors(Case):
    def test_stdin_closed(self):
        """The prompt is written; the first peek allocates std_in's buffer and
        its read fails on the closed descriptor."""
        run = self.run_with(b"notes.txt\n", close=(0,))
        self.assertEqual((run.stdout, run.stderr, run.status), (PROMPT, error_line("Unknown error"), 1))

    def test_stdout_closed(self):
        """The prompt's first byte is refused, before anything is read."""
        run = self.run_with(b"notes.txt\n", close=(1,))
        self.assert_outcome(run, b"", error_line("Unknown error"), 1, 0)

    def test_stderr_closed_after_a_count(self):
        """The file is opened as descriptor 2 and closed again; the refused
        terminal flush cannot be reported, and the status still says it."""
        run = self.run_with(b"notes.txt\n", close=(2,))
        self.assert_outcome(run, PROMPT + result_line(b"notes.txt", 2), b"", 1, len(b"notes.txt\n"))

    def test_stderr_closed_with_no_such_file(self):
        run = self.run_with(b"absent.txt\n", close=(2,))
        self.assert_outcome(run, PROMPT, b"", 1, len(b"absent.txt\n"))

    def test_stderr_closed_with_a_nul_in_the_file(self):
        """The counting loop fails on the file read through descriptor 2; the
        error line then meets a closed descriptor, not the file."""
        self.put("nul.txt", b"one\0two\n")
        run = self.run_with(b"nul.txt\n", close=(2,))
        self.assert_outcome(run, PROMPT, b"", 1, len(b"nul.txt\n"))
        with open(os.path.join(self.dir, "nul.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\0two\n")


class UnreadableInput(Case):
    def test_stdin_is_a_directory(self):
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            run = self.run_with(b"", stdin=fd)
        finally:
            os.close(fd)
        self.assert_outcome(run, PROMPT, error_line("Unknown error"), 1, 0)


class RefusedWrites(Case):
    """Standard output is a regular file under a small RLIMIT_FSIZE. With
    SIGXFSZ ignored the kernel refuses a write that starts at the limit and
    shortens one that crosses it; either is a failed write, not retried."""

    def run_limited(self, typed, limit):
        out_path = os.path.join(self.dir, "out.txt")

        with open(out_path, "wb") as out:
            run = self.run_with(typed, stdout=out, preexec=Setup(ignore=("XFSZ",), limits={"FSIZE": limit}))
        with open(out_path, "rb") as f:
            run.stdout = f.read()
        return run

    def test_limits(self):
        self.put("twelve.txt", b"a b c d e f g h i j k l\n")
        result = result_line(b"twelve.txt", 12)
        typed = b"twelve.txt\n"
        number_at = PROMPT.index(b"80")
        cases = [
            # label, limit, what reaches the file, bytes of input consumed
            ("in_the_prompt_text", 10, PROMPT[:10], 0),
            ("at_the_prompt_number", number_at, PROMPT[:number_at], 0),
            ("inside_the_prompt_number", number_at + 1, PROMPT[:number_at + 1], 0),
            ("at_the_prompt_line_end", len(PROMPT) - 1, PROMPT[:-1], 0),
            ("inside_the_result_name", len(PROMPT) + 8, PROMPT + result[:8], len(typed)),
            ("inside_the_result_count", len(PROMPT) + result.index(b"12") + 1,
             PROMPT + result[:result.index(b"12") + 1], len(typed)),
            ("at_the_result_line_end", len(PROMPT) + len(result) - 1, PROMPT + result[:-1], len(typed)),
        ]
        for label, limit, written, consumed in cases:
            with self.subTest(label):
                run = self.run_limited(typed, limit)
                self.assert_outcome(run, written, error_line("Unknown error"), 1, consumed)

    def test_whole_output_fits(self):
        """Everything fits; the failure is the refused terminal flush."""
        typed = b"notes.txt\n"
        full = PROMPT + result_line(b"notes.txt", 2)
        run = self.run_limited(typed, len(full))
        self.assert_outcome(run, full, NOT_A_TERMINAL, 1, len(typed))


class InputEndsInAName(Case):
    def test_names_cut_short(self):
        eighty = b"e" * 76 + b".txt"
        self.put(eighty.decode(), b"x y z")
        self.put("notes", b"one two three\n")
        cases = [
            # label, typed, stdout, stderr
            ("prefix_of_a_longer_name", b"notes.t", PROMPT, error_line("File not found")),
            ("a_name_of_its_own", b"notes", PROMPT + result_line(b"notes", 3), NOT_A_TERMINAL),
            ("eighty_characters", eighty, PROMPT + result_line(eighty, 3), NOT_A_TERMINAL),
            ("eighty_one_characters", eighty + b"x", PROMPT, error_line("(internal) Insufficent buffer space")),
            ("one_character", b"n", PROMPT, error_line("File not found")),
        ]
        for label, typed, stdout, stderr in cases:
            with self.subTest(label):
                run = self.run_with(typed)
                self.assert_outcome(run, stdout, stderr, 1, len(typed))


if __name__ == "__main__":
    main()
