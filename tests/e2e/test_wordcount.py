"""End-to-end tests of the wordcount binary: exact bytes on standard output and
standard error, and the exit status, for the dialogue, the word rule, the
names a user can type, the files they can name and broken standard streams.

    python3 test_wordcount.py --binary build/release/wordcount --tree build/release
    python3 test_wordcount.py --binary build/release/wordcount-aarch64 --emulator qemu-aarch64
        --tree build/release/arch/aarch64
"""

import difflib
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wordcount_harness import (NOT_A_TERMINAL, PROMPT, TARGET, TCFLSH, Setup, WorkFolder,  # noqa: E402
                               drop_to_nobody, error_line, main, require_own_trace, result_line, run_on_terminal,
                               run_piped, run_traced, skip_incomplete)

DELIMITERS = b"\t\n\r :,."
WORD_SEPARATOR = re.compile(b"[" + re.escape(DELIMITERS) + b"]+")


def reference_count(data: bytes) -> int:
    return len([w for w in WORD_SEPARATOR.split(data) if w])


class Case(WorkFolder):
    def piped(self, typed: bytes, **kwargs):
        return run_piped(TARGET.binary, typed, self.dir, **kwargs)

    def assert_counted(self, run, name: bytes, count: int):
        self.assertEqual(run.stdout, PROMPT + result_line(name, count))
        self.assertEqual(run.stderr, NOT_A_TERMINAL)
        self.assertEqual(run.status, 1)

    def assert_failed(self, run, text: str):
        self.assertEqual(run.stdout, PROMPT)
        self.assertEqual(run.stderr, error_line(text))
        self.assertEqual(run.status, 1)


class WordRule(Case):
    CASES = [
        ("spaces_and_line_feed", b"one two  three\n", 3),
        ("single_word_without_line_end", b"word", 1),
        ("empty_file", b"", 0),
        ("only_line_ends", b"\r\n\r\n\n\r", 0),
        ("delimiters_only", b" \t:,.\r\n", 0),
        ("every_delimiter_without_spaces", b"a,b.c:d\te", 5),
        ("apostrophe_and_hyphen_inside_words", b"don't stop-now", 2),
        ("semicolon_bang_vt_ff_are_word_bytes", b"a;b!c\x0bd\x0ce", 1),
        ("bytes_from_128_up", b"\x80\xff caf\xc3\xa9\n", 2),
        ("crlf_lines", b"line one\r\nline two\r\n", 4),
        ("leading_trailing_and_runs", b"  lead, and...trail  \n\n", 3),
        ("one_word_still_says_words", b"one\n", 1),
    ]

    def test_counts(self):
        for label, data, count in self.CASES:
            with self.subTest(label):
                self.put(b"in.txt", data)
                self.assertEqual(reference_count(data), count, "the table disagrees with the word rule")
                self.assert_counted(self.piped(b"in.txt\n"), b"in.txt", count)

    def test_each_delimiter_separates(self):
        for d in DELIMITERS:
            with self.subTest(delimiter=d):
                self.put(b"in.txt", b"left" + bytes([d]) + b"right")
                self.assert_counted(self.piped(b"in.txt\n"), b"in.txt", 2)

    def test_generated_file_of_known_count(self):
        rng = random.Random(1234)
        words = [b"the", b"quick", b"don't", b"x-ray", b"na\xc3\xafve", b"a", b"semi;colon", b"42"]
        seps = [b" ", b"  ", b", ", b".\r\n", b"\n", b"\t", b":", b" -- "]
        parts = []
        size = 0
        while size < 300 * 1024:
            w = rng.choice(words) + rng.choice(seps)
            parts.append(w)
            size += len(w)
        data = b"".join(parts)
        self.put(b"big.txt", data)
        self.assert_counted(self.piped(b"big.txt\n"), b"big.txt", reference_count(data))


class Names(Case):
    def test_line_ends_and_spaces(self):
        cases = [
            ("line_feed", b"notes.txt\n", b"notes.txt"),
            ("cr_lf", b"notes.txt\r\n", b"notes.txt"),
            ("cr_alone", b"notes.txt\rrest\n", b"notes.txt"),
            ("cr_then_end_of_input", b"notes.txt\r", b"notes.txt"),
            ("end_of_input_without_line_end", b"notes.txt", b"notes.txt"),
            ("further_lines_stay_unread", b"notes.txt\nmore input\n", b"notes.txt"),
            ("spaces_belong_to_the_name", b" my notes .txt\n", b" my notes .txt"),
        ]
        for label, typed, name in cases:
            with self.subTest(label):
                self.put(name, b"one two\n")
                self.assert_counted(self.piped(typed), name, 2)

    def test_eighty_characters_fit(self):
        name = b"n" * 76 + b".txt"
        self.put(name, b"a b c")
        self.assert_counted(self.piped(name + b"\n"), name, 3)

    def test_failures(self):
        cases = [
            ("eighty_one_characters", b"n" * 81 + b"\n", "(internal) Insufficent buffer space"),
            ("empty_line", b"\n", "File not found"),
            ("end_of_input_at_the_prompt", b"", "End of file reached"),
            ("nul_byte_in_name", b"no\x00tes.txt\n", "(internal) Zero value"),
            ("no_such_file", b"absent.txt\n", "File not found"),
            ("trailing_space_is_part_of_the_name", b"notes.txt \n", "File not found"),
        ]
        self.put(b"notes.txt", b"one two\n")
        for label, typed, text in cases:
            with self.subTest(label):
                self.assert_failed(self.piped(typed), text)


class Files(Case):
    def test_unreadable_file(self):
        self.put(b"secret.txt", b"one two\n", mode=0o000)
        self.assert_failed(self.piped(b"secret.txt\n", preexec_fn=drop_to_nobody), "Can't open file")

    def test_directory_fails_its_read(self):
        os.mkdir(os.path.join(self.dir, "folder"))
        self.assert_failed(self.piped(b"folder\n"), "Unknown error")

    def test_path_through_a_regular_file(self):
        self.put(b"notes.txt", b"one\n")
        self.assert_failed(self.piped(b"notes.txt/inner\n"), "Unknown error")

    def test_nul_byte_in_file_prints_no_count(self):
        self.put(b"nul.txt", b"one two\x00three\n")
        self.assert_failed(self.piped(b"nul.txt\n"), "(internal) Zero value")

    def test_file_of_more_than_2_gib(self):
        """A 32-bit process opens a file of 2 GiB or more only when its open
        says it can take a large file; else the kernel refuses with
        EOVERFLOW, which ends the run with "Unknown error". Sparse, the file
        costs no disk: words, then a hole whose first NUL ends the count.
        Under the emulator the open is the 64-bit host's, which takes a large
        file either way; there the traced open shows whether the flag is
        passed."""
        self.put(b"large.txt", b"one two three ")
        size = 2**31 + 4096
        try:
            os.truncate(self.path(b"large.txt"), size)
        except OSError as e:
            skip_incomplete(self, f"this file system holds no file of {size} bytes: {e}")
        if os.stat(self.path(b"large.txt")).st_blocks * 512 >= size:
            skip_incomplete(self, "this file system holds no sparse file")
        self.assert_failed(self.piped(b"large.txt\n"), "(internal) Zero value")


class BrokenOutput(Case):
    def setUp(self):
        super().setUp()
        self.put(b"notes.txt", b"one two\n")

    def test_stdout_closed(self):
        run = self.piped(b"notes.txt\n", stdout=None, preexec_fn=Setup(close=(1,)))
        self.assertEqual(run.stderr, error_line("Unknown error"))
        self.assertEqual(run.status, 1)

    def test_stdout_full(self):
        with open("/dev/full", "wb") as full:
            run = self.piped(b"notes.txt\n", stdout=full)
        self.assertEqual(run.stderr, error_line("Unknown error"))
        self.assertEqual(run.status, 1)

    def test_stdout_and_stderr_closed(self):
        run = self.piped(b"notes.txt\n", stdout=None, stderr=None, preexec_fn=Setup(close=(1, 2)))
        self.assertEqual(run.status, 1)

    def test_stdout_redirected_to_a_file(self):
        out_path = os.path.join(self.dir, "out.txt")
        with open(out_path, "wb") as out:
            run = self.piped(b"notes.txt\n", stdout=out)
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(), PROMPT + result_line(b"notes.txt", 2))
        self.assertEqual(run.stderr, NOT_A_TERMINAL)
        self.assertEqual(run.status, 1)


class Terminal(Case):
    def test_complete_run_succeeds_and_discards_pending_input(self):
        self.put(b"notes.txt", b"one two\n")
        run = run_on_terminal(TARGET.binary, b"notes.txt\ntyped ahead\n", self.dir)
        self.assertEqual(run.stdout, PROMPT + result_line(b"notes.txt", 2))
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.pending_input, 0)

    def test_failure_on_a_terminal(self):
        run = run_on_terminal(TARGET.binary, b"absent.txt\n", self.dir)
        self.assertEqual(run.stdout, PROMPT)
        self.assertEqual(run.stderr, error_line("File not found"))
        self.assertEqual(run.status, 1)


class SystemCalls(Case):
    """The whole kernel traffic of a complete run, held to its rules."""

    ALLOWED = {"brk", "write", "read", "open", "close", "ioctl", "exit"}

    def test_discipline(self):
        require_own_trace(self)
        self.put(b"notes.txt", b"one two\n")
        status, calls = run_traced(TARGET.binary, b"notes.txt\n", self.dir)
        self.assertEqual(status, 1)
        names = [c[0] for c in calls]
        self.assertLessEqual(set(names), self.ALLOWED, names)
        self.assertEqual(calls[0], ("brk", (None,), 0), "the trace starts with the heap's query of the break")
        self.assertEqual(calls[-1], ("exit", (1,), None))

        # The heap's region: 16384 bytes above the break, given back at shutdown.
        brks = [c for c in calls if c[0] == "brk"]
        self.assertEqual(brks, [("brk", (None,), 0), ("brk", (16384,), 16384), ("brk", (0,), 0)])

        stdin_reads = [c for c in calls if c[0] == "read" and c[1][0] == 0]
        self.assertEqual(stdin_reads, [("read", (0, 1), 1)] * len(b"notes.txt\n"))

        # One open, read-only (the large-file flag, where the architecture
        # needs it, is checked by the normalisation).
        opens = [c for c in calls if c[0] == "open"]
        self.assertEqual(len(opens), 1, opens)
        self.assertEqual(opens[0][1], (b"notes.txt", "O_RDONLY"))
        fd = opens[0][2]
        file_reads = [c for c in calls if c[0] == "read" and c[1][0] == fd]
        # Every byte, and one more read that meets the end.
        self.assertEqual(file_reads, [("read", (fd, 1), 1)] * len(b"one two\n") + [("read", (fd, 1), 0)])
        self.assertEqual([c for c in calls if c[0] == "close"], [("close", (fd,), 0)])

        # Standard output is a pipe: the flush is refused, and the error path
        # tries the stream shutdown once more.
        ioctls = [c for c in calls if c[0] == "ioctl"]
        self.assertEqual(ioctls, [("ioctl", (1, TCFLSH, 0), "ENOTTY")] * 2)
        # One write per literal byte and one per number or string: the prompt
        # has 40 literal bytes and a number, the result line 22, a string and a
        # number, the error line 10 and a string.
        writes = [c[1] for c in calls if c[0] == "write"]
        self.assertEqual([w[0] for w in writes].count(1), 41 + 24)
        self.assertEqual([w[0] for w in writes].count(2), 11)
        self.assertEqual(len(writes), 41 + 24 + 11)
        self.assertTrue(all(isinstance(w[1], bytes) for w in writes), "every write went through whole")
        self.assertEqual([w[1] for w in writes if len(w[1]) != 1], [b"80", b"notes.txt", b"Unknown error"])


# The kernel traffic of each failure the program can meet, call by call. The
# heap takes 16384 bytes above the break and gives them back last; the writer
# writes each literal byte on its own and each number or string in one write;
# each name and file byte is one read of 1; the file is closed before the
# error line; standard output is a pipe, so both stream shutdowns (the one
# that failed, or the error path's) ask for the terminal flush on descriptor 1
# and are refused.
def format_writes(fd: int, fmt: bytes, *args: bytes) -> list:
    calls, rest = [], list(args)
    parts = re.split(rb"(%[ds])", fmt)
    for part in parts:
        if part in (b"%d", b"%s"):
            value = rest.pop(0)
            calls.append(("write", (fd, value), len(value)))
        else:
            calls.extend(("write", (fd, bytes([b])), 1) for b in part)
    return calls


START = [("brk", (None,), 0), ("brk", (16384,), 16384)] + format_writes(
    1, b"Please enter name of file (max %d chars):\n", b"80")


def reads(fd: int, count: int, last=1) -> list:
    """`count` reads of one byte; the last one answers `last`."""
    return [("read", (fd, 1), 1)] * (count - 1) + [("read", (fd, 1), last)]


def opened(name: bytes, result=3) -> list:
    return [("open", (name, "O_RDONLY"), result)]


def fails_with(text: bytes, flush=("ENOTTY",)) -> list:
    """The error line, the stream shutdown (each refused flush) and the heap's."""
    shutdown = [("ioctl", (1, TCFLSH, 0), answer) for answer in flush]
    return format_writes(2, b"\nError: %s!\n", text) + shutdown + [("brk", (0,), 0), ("exit", (1,), None)]


CLOSE_3 = [("close", (3,), 0)]

ERROR_PATHS = [
    # name, typed, files (name -> (bytes, mode); None: a folder), expected calls
    ("end_of_input_at_the_prompt", b"", {}, START + reads(0, 1, last=0) + fails_with(b"End of file reached")),
    ("eighty_one_characters", b"n" * 81 + b"\n", {},
     START + reads(0, 81) + fails_with(b"(internal) Insufficent buffer space")),
    ("nul_byte_in_name", b"no\0tes\n", {}, START + reads(0, 3) + fails_with(b"(internal) Zero value")),
    ("empty_name", b"\n", {}, START + reads(0, 1) + opened(b"", "ENOENT") + fails_with(b"File not found")),
    ("no_such_file", b"absent.txt\n", {},
     START + reads(0, 11) + opened(b"absent.txt", "ENOENT") + fails_with(b"File not found")),
    ("unreadable_file", b"secret.txt\n", {b"secret.txt": (b"one two\n", 0o000)},
     START + reads(0, 11) + opened(b"secret.txt", "EACCES") + fails_with(b"Can't open file")),
    ("path_through_a_regular_file", b"notes.txt/inner\n", {b"notes.txt": (b"one\n", 0o644)},
     START + reads(0, 16) + opened(b"notes.txt/inner", "ENOTDIR") + fails_with(b"Unknown error")),
    ("nul_byte_in_file", b"nul.txt\n", {b"nul.txt": (b"one two\0three\n", 0o644)},
     START + reads(0, 8) + opened(b"nul.txt") + reads(3, 8) + CLOSE_3 + fails_with(b"(internal) Zero value")),
    ("file_read_fails", b"folder\n", {b"folder": None},
     START + reads(0, 7) + opened(b"folder") + [("read", (3, 1), "EISDIR")] + CLOSE_3 +
     fails_with(b"Unknown error")),
    ("not_a_terminal_after_the_count", b"notes.txt\n", {b"notes.txt": (b"one two\n", 0o644)},
     START + reads(0, 10) + opened(b"notes.txt") + reads(3, 9, last=0) + CLOSE_3 +
     format_writes(1, b"File %s contains %d words\n", b"notes.txt", b"2") + [("ioctl", (1, TCFLSH, 0), "ENOTTY")] +
     fails_with(b"Unknown error")),
]


class ErrorPathSystemCalls(Case):
    """Each failure row's whole kernel traffic, in order, under strace."""

    def assert_calls(self, got: list, want: list):
        if got != want:
            diff = "\n".join(difflib.unified_diff([repr(c) for c in want], [repr(c) for c in got], "want", "got",
                                                  lineterm=""))
            self.fail("system calls differ:\n" + diff)

    def test_each_failure_row(self):
        require_own_trace(self)
        for label, typed, files, want in ERROR_PATHS:
            with self.subTest(label):
                for name, content in files.items():
                    if content is None:
                        os.mkdir(os.path.join(os.fsencode(self.dir), name))
                    else:
                        self.put(name, *content)
                try:
                    status, calls = run_traced(TARGET.binary, typed, self.dir, preexec_fn=drop_to_nobody,
                                               log_mode=0o666)
                    self.assertEqual(status, 1)
                    self.assert_calls(calls, want)
                finally:
                    # A failed row leaves no file behind to change the next one's run.
                    for name, content in files.items():
                        path = os.path.join(os.fsencode(self.dir), name)
                        os.rmdir(path) if content is None else os.unlink(path)

    def test_unwritable_output(self):
        require_own_trace(self)
        with open("/dev/full", "wb") as full:
            status, calls = run_traced(TARGET.binary, b"notes.txt\n", self.dir, stdout=full)
        self.assertEqual(status, 1)
        # The refused write is its length: the byte reached nobody.
        want = START[:2] + [("write", (1, 1), "ENOSPC")] + fails_with(b"Unknown error")
        self.assert_calls(calls, want)


if __name__ == "__main__":
    main()
