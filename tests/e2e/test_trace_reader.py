"""The trace reader against recorded logs, without running the program: a
complete run of each architecture as strace and the emulator logged it must
read as the very calls the end-to-end suite demands of that run, and each
wrong sequence made from it must be rejected, by the reader itself or by
that comparison.

    python3 test_trace_reader.py

traces/ holds the logs of one run per architecture ("notes.txt" typed, a file
"one two\\n", standard output not a terminal: the row
not_a_terminal_after_the_count), strace's for x86-64 and i386, qemu's with
the standard output it received for the others, the kernel's system-call
events with both streams for i386 and aarch64 in a guest on a real kernel,
and fragments of other real runs: a signal as each tracer logs it, and
qemu's line for a call it does not know.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_wordcount as flows  # noqa: E402
from guest_runs import parse_ftrace  # noqa: E402
from wordcount_harness import TraceError, normalise, parse_qemu_strace, parse_strace  # noqa: E402

WANT = next(calls for label, _, _, calls in flows.ERROR_PATHS if label == "not_a_terminal_after_the_count")

# fixture -> (tracer, a 32-bit process, openat stands for open)
FIXTURES = {
    "strace-x86_64": ("strace", False, False),
    "strace-i386": ("strace", True, False),
    "qemu-arm": ("qemu", True, False),
    "qemu-aarch64": ("qemu", False, True),
    "qemu-riscv64": ("qemu", False, True),
    "ftrace-i386": ("ftrace", True, False),
    "ftrace-aarch64": ("ftrace", False, True),
}
# The ELF machine of each kernel-event fixture's program.
FTRACE_MACHINES = {"ftrace-i386": 3, "ftrace-aarch64": 183}


def load(name: str) -> bytes:
    with open(os.path.join(HERE, "traces", name), "rb") as f:
        return f.read()


def read_log(fixture: str, log: bytes) -> list:
    tracer, large_file, openat_is_open = FIXTURES[fixture]
    if tracer == "strace":
        raw = parse_strace(log.decode("latin-1"))
    elif tracer == "ftrace":
        streams = {1: load(fixture + ".out"), 2: load(fixture + ".err")}
        raw = parse_ftrace(log.decode("latin-1"), streams, FTRACE_MACHINES[fixture], 32 if large_file else 64)
    else:
        raw = parse_qemu_strace(log, {1: load(fixture + ".out")})
    return normalise(raw, large_file, openat_is_open)


def pid_of(log: bytes) -> bytes:
    return log.split(b" ", 1)[0]


def swap(old: bytes, new: bytes, times=1):
    def edit(log):
        assert log.count(old) >= times, f"{old!r} is not in the log"
        return log.replace(old, new, times)
    return edit


def before_exit(fragment: str):
    """A recorded fragment put in just before the exit call, its pid the run's."""
    def edit(log):
        lines = load(fragment).splitlines(keepends=True)
        if pid_of(lines[0]).isdigit() and log[:1].isdigit():
            lines = [pid_of(log) + line[line.index(b" "):] for line in lines]
        at = log.rindex(b"exit(1)")
        at = log.rindex(b"\n", 0, at) + 1
        return log[:at] + b"".join(lines) + log[at:]
    return edit


def cut_after(marker: bytes):
    """The log ends inside a call: the tracer saw no result."""
    return lambda log: log[:log.index(marker) + len(marker)]


def doubled(line_start: bytes):
    def edit(log):
        start = log.index(line_start)
        start = log.rindex(b"\n", 0, start) + 1
        end = log.index(b"\n", start) + 1
        return log[:end] + log[start:end] + log[end:]
    return edit


def dropped(line_start: bytes):
    def edit(log):
        start = log.rindex(b"\n", 0, log.index(line_start)) + 1
        return log[:start] + log[log.index(b"\n", start) + 1:]
    return edit


def dropped_event(enter: bytes):
    """The program's last call of this kind gone, its result line with it
    (the runner's own calls before the exec are not the program's)."""
    def edit(log):
        start = log.rindex(b"\n", 0, log.rindex(enter)) + 1
        end = log.index(b"\n", log.index(b"\n", start) + 1) + 1
        return log[:start] + log[end:]
    return edit


# label, fixture, the edit that makes the run a wrong one
WRONG = [
    ("32-bit open without the large-file flag", "qemu-arm", swap(b"O_RDONLY|O_LARGEFILE", b"O_RDONLY")),
    ("32-bit open without the large-file flag", "strace-i386", swap(b"O_RDONLY|O_LARGEFILE", b"O_RDONLY")),
    ("64-bit open with the large-file flag", "strace-x86_64", swap(b"O_RDONLY)", b"O_RDONLY|O_LARGEFILE)")),
    ("64-bit open with the large-file flag", "qemu-riscv64", swap(b"O_RDONLY)", b"O_RDONLY|O_LARGEFILE)")),
    ("openat from another directory", "qemu-aarch64", swap(b"openat(AT_FDCWD,", b"openat(5,")),
    ("openat where the architecture has open", "strace-x86_64",
     swap(b'open("notes.txt",', b'openat(AT_FDCWD, "notes.txt",')),
    ("openat where the architecture has open", "qemu-arm", swap(b'open("notes.txt",', b'openat(AT_FDCWD,"notes.txt",')),
    ("a read of two bytes", "strace-x86_64", swap(b'read(3, "o", 1)', b'read(3, "o", 2)')),
    ("a read of two bytes", "qemu-riscv64", swap(b"read(3,0x15130,1) = 1", b"read(3,0x15130,2) = 1")),
    ("a write split in two", "qemu-aarch64",
     lambda log: swap(b"write(1,0x800390,2) = 2", b"write(1,0x800390,1) = 1\n" + pid_of(log) +
                      b" write(1,0x800391,1) = 1")(log)),
    ("a write split in two", "strace-x86_64",
     swap(b'write(1, "80", 2)                       = 2', b'write(1, "8", 1) = 1\nwrite(1, "0", 1) = 1')),
    ("a missing close", "strace-i386", dropped(b"close(3)")),
    ("a missing close", "qemu-aarch64", dropped(b"close(3)")),
    ("a doubled close", "qemu-arm", doubled(b"close(3)")),
    ("a flush on descriptor 0", "strace-x86_64", swap(b"ioctl(1, TCFLSH", b"ioctl(0, TCFLSH")),
    ("a flush on descriptor 0", "qemu-riscv64", swap(b"ioctl(1,TCFLSH", b"ioctl(0,TCFLSH")),
    ("a signal line", "strace-x86_64", before_exit("strace-signal.fragment")),
    ("a signal line", "qemu-arm", before_exit("qemu-signal.fragment")),
    ("an unknown call", "qemu-arm", before_exit("qemu-unknown.fragment")),
    ("an unfinished call", "strace-i386", cut_after(b"close(3")),
    ("an unfinished call", "qemu-aarch64", cut_after(b"close(3)")),
    ("32-bit open without the large-file flag", "ftrace-i386", swap(b"flags: 8000", b"flags: 0")),
    ("openat from another directory", "ftrace-aarch64", swap(b"dfd: ffffffffffffff9c", b"dfd: 5")),
    ("an open whose path was not read", "ftrace-i386", dropped(b'path="notes.txt"')),
    ("a path of another open", "ftrace-aarch64", swap(b'path="notes.txt"', b'path="notes.tx"')),
    ("a read of two bytes", "ftrace-i386", swap(b"sys_read(fd: 3, buf: 9bae0f0, count: 1)",
                                               b"sys_read(fd: 3, buf: 9bae0f0, count: 2)")),
    ("a missing close", "ftrace-aarch64", dropped_event(b"sys_close(fd: 3)")),
    ("a flush on descriptor 0", "ftrace-i386", swap(b"sys_ioctl(fd: 1, cmd: 540b", b"sys_ioctl(fd: 0, cmd: 540b")),
    ("a write its stream did not receive", "ftrace-aarch64", swap(b"sys_write(fd: 1", b"sys_write(fd: 2")),
    ("a result without its call", "ftrace-i386", dropped(b"sys_brk(brk: 0)")),
    ("an unfinished call", "ftrace-aarch64", lambda log: log[:log.index(b"\n", log.rindex(b"sys_close(fd: 3)")) + 1]),
]


class TraceReader(unittest.TestCase):
    def test_recorded_runs_read_as_the_flow(self):
        for fixture in FIXTURES:
            with self.subTest(fixture):
                self.assertEqual(read_log(fixture, load(fixture + ".log")), WANT)

    def test_wrong_sequences_are_rejected(self):
        for label, fixture, edit in WRONG:
            with self.subTest(f"{label} ({fixture})"):
                log = edit(load(fixture + ".log"))
                try:
                    calls = read_log(fixture, log)
                except TraceError:
                    continue
                self.assertTrue(calls != WANT, "the wrong run reads as the right one")


if __name__ == "__main__":
    unittest.main(verbosity=2)
