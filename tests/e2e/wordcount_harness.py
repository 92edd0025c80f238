"""Runs the wordcount binary the way its users meet it: standard streams as
pipes, as a pseudo-terminal, closed or full, and traced; directly, or through
the emulator (qemu-user) of the architecture it was built for."""

import argparse
import codecs
import errno
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
import manifest  # noqa: E402

PROMPT = b"Please enter name of file (max 80 chars):\n"

# A command that every run goes through, such as "valgrind --error-exitcode=99 -q".
WRAPPER = shlex.split(os.environ.get("WORDCOUNT_E2E_WRAPPER", ""))


# The program built hosted, for the sanitizers: the C library's start-up and
# the sanitizers' runtime make system calls of their own.
HOSTED = os.environ.get("WORDCOUNT_E2E_HOSTED", "") != ""


# How long one case may take, all its runs together. The slowest case takes
# about a second under the slowest emulator, and valgrind several times
# that; the limit leaves a loaded machine ample room and still fails a run
# that waits within seconds, naming its case, where the script's own limit
# (TIMEOUT in CMakeLists.txt) would take minutes and name nothing.
CASE_SECONDS = float(os.environ.get("WORDCOUNT_E2E_CASE_SECONDS", 60 if WRAPPER else 20))


class Hang(AssertionError):
    """A run still going when its case's time was up: the program waits, and
    every later case would wait as long, so the script stops at the first."""


# When the running case's time is up (time.monotonic()), or None between cases.
_case_deadline = [None]


def seconds_left() -> float:
    if _case_deadline[0] is None:
        return CASE_SECONDS
    return max(_case_deadline[0] - time.monotonic(), 0.01)


def run_process(args, stdin: bytes = None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=None,
                preexec_fn=None, input_fd=None) -> subprocess.CompletedProcess:
    """subprocess.run within the case's time, in a process group of its own
    (a tracer's child and an emulator's with it): at the limit the whole
    group is killed and the case fails as a Hang."""
    proc = subprocess.Popen(args, stdin=input_fd if input_fd is not None else subprocess.PIPE, stdout=stdout,
                            stderr=stderr, cwd=cwd, preexec_fn=preexec_fn, process_group=0)
    out, err = finish(proc, stdin if input_fd is None else None)
    return subprocess.CompletedProcess(args, proc.returncode, out, err)


def finish(proc, stdin: bytes = None):
    """proc.communicate(stdin) within the case's time; at the limit, its
    process group is killed and a Hang raised."""
    try:
        return proc.communicate(input=stdin, timeout=seconds_left())
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise Hang(f"{' '.join(map(str, proc.args))} still ran when the case's {CASE_SECONDS:g} s were up") from None


@dataclass
class Target:
    """The binary under test, the emulator that runs it ("" for none), and
    whether its architecture has no open call, so that an openat from the
    working directory is its open (`open` in its tree's manifest, which the
    build asks of the architecture's header)."""
    binary: str = ""
    emulator: str = ""
    openat_is_open: bool = False


TARGET = Target()


def command(binary):
    """How a run starts: the wrapper, the emulator, the binary."""
    return WRAPPER + ([TARGET.emulator] if TARGET.emulator else []) + [binary]


def elf_bits(binary) -> int:
    """32 or 64, from the ELF header's class byte."""
    with open(binary, "rb") as f:
        header = f.read(5)
    return {1: 32, 2: 64}[header[4]]


def result_line(name: bytes, count: int) -> bytes:
    return b"File " + name + b" contains " + str(count).encode() + b" words\n"


def error_line(text: str) -> bytes:
    return b"\nError: " + text.encode() + b"!\n"


# A run whose standard output is not a terminal ends this way after its output.
NOT_A_TERMINAL = error_line("Unknown error")


@dataclass
class Run:
    stdout: bytes
    stderr: bytes
    status: int
    pending_input: int = -1  # bytes left unread in the terminal's input queue
    consumed: int = -1  # bytes of a regular file as standard input that the run read


class WorkFolder(unittest.TestCase):
    """A case with a fresh folder of its own, which the runs take as their
    working folder, open to an unprivileged user."""

    def setUp(self):
        _case_deadline[0] = time.monotonic() + CASE_SECONDS
        self.dir = tempfile.mkdtemp(prefix="wordcount-e2e-")
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        _case_deadline[0] = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name) -> bytes:
        return os.path.join(os.fsencode(self.dir), os.fsencode(name))

    def put(self, name, data: bytes, mode=0o644):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)
        return name


def run_piped(binary, stdin: bytes, cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=None) -> Run:
    """Standard input and output as pipes (or what the caller passes)."""
    return TRANSPORT.run(binary, stdin, cwd, stdout, stderr, preexec_fn)


def run_spawned(binary, stdin_fd: int, cwd, stdout=subprocess.PIPE, preexec_fn=None) -> Run:
    """Standard input an open descriptor of this process (a regular file, whose
    offset the child shares and moves, or a folder), standard error a pipe."""
    return TRANSPORT.spawn(binary, stdin_fd, cwd, stdout, preexec_fn)


def _quiet_terminal(fd):
    """No echo and no output processing, so the master sees the program's exact bytes."""
    attrs = termios.tcgetattr(fd)
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def run_on_terminal(binary, typed: bytes, cwd) -> Run:
    """Standard input and output on a pseudo-terminal, standard error as a pipe.
    Everything typed is queued before the program starts, so bytes after the
    name are still pending when it shuts down."""
    return TRANSPORT.terminal(binary, typed, cwd)


class Setup:
    """What a child sets up between fork and exec, said declaratively so that
    a transport that cannot run Python in the child (the guest's) can make
    the same run: signals ignored, then the user dropped to nobody, then
    limits, then descriptors closed. Called, it does it here."""

    def __init__(self, ignore=(), nobody=False, limits=None, close=()):
        self.ignore = tuple(ignore)  # signal names without SIG: "XFSZ"
        self.nobody = nobody
        self.limits = dict(limits or {})  # resource names without RLIMIT_: {"DATA": 4096}
        self.close = tuple(close)

    def __call__(self):
        for name in self.ignore:
            signal.signal(getattr(signal, "SIG" + name), signal.SIG_IGN)
        if self.nobody and os.geteuid() == 0:
            # For a child as root: permission bits only refuse a user without privileges.
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
        for name, value in self.limits.items():
            resource.setrlimit(getattr(resource, "RLIMIT_" + name), (value, value))
        for fd in self.close:
            os.close(fd)


drop_to_nobody = Setup(nobody=True)
ignore_sigxfsz = Setup(ignore=("XFSZ",))


# System-call traces. A trace is compared as a list of (name, key arguments,
# result) after one normalisation step, so that both tracers feed the same
# comparison: strace for a program that runs on this machine, and the
# emulator's own log (qemu-user's -strace) for one that runs under it. Each
# tracer's log is first parsed into raw calls, (name, [arguments], result
# text), where an argument is the tracer's text or, for a string, its bytes;
# a write's bytes are None where the tracer does not show them.

# The terminal flush the program asks for at shutdown, and the names a
# tracer may print in place of its numbers.
TCFLSH = 0x540B
IOCTL_NUMBERS = {"TCFLSH": TCFLSH, "TCIFLUSH": 0}

# openat's directory argument for "relative to the working directory".
AT_FDCWD = ("AT_FDCWD", "-100")


def _split_arguments(text: str, decode) -> list:
    """The top-level arguments of a traced call; a quoted string becomes its
    bytes through `decode` (the text between the quotes)."""
    args, current, string, quoted, escaped, depth = [], "", None, False, False, 0

    def finish():
        if string is not None:
            args.append(string)
        elif current.strip():
            args.append(current.strip())

    for ch in text:
        if quoted:
            if escaped:
                escaped = False
            elif ch == "\\" and decode is _c_string:
                escaped = True
            elif ch == '"':
                quoted = False
                string = decode(current)
                current = ""
                continue
            current += ch
            continue
        if ch == '"' and depth == 0:
            quoted = True
            current = ""
            continue
        if ch in "[{(":
            depth += 1
        elif ch in "]})":
            depth -= 1
        elif ch == "," and depth == 0:
            finish()
            current, string = "", None
            continue
        current += ch
    finish()
    return args


def _c_string(text: str) -> bytes:
    """strace's quoted text: C escapes for every byte that is not printable."""
    return codecs.escape_decode(text.encode("latin-1"))[0]


def _raw_string(text: str) -> bytes:
    """qemu's quoted text: the bytes as they are."""
    return text.encode("latin-1")


class TraceError(Exception):
    pass


def parse_strace(text: str) -> list:
    """strace's log as raw calls. Every line must be one finished call: a
    signal, a process killed, a call left unfinished is traffic the check
    must see, not a line to pass over."""
    calls = []
    for number, line in enumerate(text.splitlines(), 1):
        m = re.match(r"(\w+)\((.*)\)\s+= (.*)$", line.strip())
        if not m:
            raise TraceError(f"line {number} of strace's log is not a finished call: {line[:80]!r}")
        calls.append((m.group(1), _split_arguments(m.group(2), _c_string), m.group(3).strip()))
    return calls


def parse_qemu_strace(log: bytes, streams: dict) -> list:
    """qemu-user's -strace log as raw calls. The emulator writes it to its own
    standard error, which is the program's too: each call is
    "<pid> name(arguments)", then the call's own output when it writes to
    descriptor 2, then " = result" and a line end (the exit call has no
    result). The log shows a write's buffer only as an address, so the bytes
    of a complete write come from what the stream received: descriptor 2's
    from the log itself, the others' from `streams` (descriptor -> every byte
    it received, in order); a write they cannot account for keeps None.
    Anything in the log that is not a call is an error: a line the emulator
    prints for a signal or an unknown call is traffic the check must see."""
    text = log.decode("latin-1")
    calls, pid, at = [], None, 0
    offsets = {fd: 0 for fd in streams}
    call_start = re.compile(r"(\d+) (\w+)\(")
    while at < len(text):
        m = call_start.match(text, at)
        if not m:
            raise TraceError(f"not a call at offset {at} of the emulator's log: {text[at:at + 80]!r}")
        if pid is None:
            pid = m.group(1)
        elif m.group(1) != pid:
            raise TraceError(f"a call of another process: {text[m.start():m.start() + 80]!r}")
        name = m.group(2)
        # The arguments end at the first closing parenthesis outside quotes.
        end, quoted = m.end(), False
        while end < len(text) and (quoted or text[end] != ")"):
            if text[end] == '"':
                quoted = not quoted
            end += 1
        args = _split_arguments(text[m.end():end], _raw_string)
        at = end + 1
        if name in ("exit", "exit_group") and text.startswith("\n", at):
            calls.append((name, args, "?"))
            at += 1
            continue
        written = b""
        if name == "write" and args[0] == "2":
            # The bytes the program wrote sit before " = n", n of them.
            for n in range(int(args[2], 0), -1, -1):
                r = re.compile(r" = (-?\d+)").match(text, at + n)
                if r and (int(r.group(1)) == n or n == 0):
                    written, at = text[at:at + n].encode("latin-1"), at + n
                    break
        r = re.compile(r" = ([^\n]*)\n").match(text, at)
        if not r:
            raise TraceError(f"no result for {name} at offset {at}: {text[at:at + 80]!r}")
        result = r.group(1)
        at = r.end()
        if name == "write":
            fd, asked = int(args[0], 0), int(args[2], 0)
            got = int(result) if result.isdigit() else 0
            data = None
            if fd == 2:
                data = written
            elif fd in streams:
                data = streams[fd][offsets[fd]:offsets[fd] + got]
                offsets[fd] += got
            args = [args[0], data if data is not None and len(data) == got == asked else None, args[2]]
        calls.append((name, args, result))
    return calls


def _number(text: str):
    return int(text, 0)


def _result(text: str):
    """A count, an address, the kernel's error name, or None for no return.
    strace names the error; qemu gives the program's own number. Below 35
    every architecture here numbers alike (MIPS numbers its own way only
    from there up), and no traced run meets a higher one, so the host's
    names fit."""
    if text.startswith("?"):
        return None
    m = re.match(r"-1 (E[A-Z0-9]+)", text)
    if m:
        return m.group(1)
    m = re.match(r"-1 errno=(\d+)", text)
    if m:
        return errno.errorcode.get(int(m.group(1)), m.group(0))
    return _number(text.split()[0])


def normalise(raw: list, large_file: bool, openat_is_open: bool) -> list:
    """Raw calls as (name, key arguments, result): addresses of the break as
    offsets from the first break the program read; an openat relative to the
    working directory as the open it stands for, where the architecture has
    no open call (`openat_is_open`); the open's access flags
    without the large-file flag where the architecture needs it said
    (`large_file`: a 32-bit process), and with a mark where it is missing
    there; terminal requests as numbers; a write as its descriptor and bytes
    when it wrote them all, else as its descriptor and the count it asked for
    (a tracer may not see the bytes of a refused write, and nobody received
    them). The start of the trace (execve) is the tracer's."""
    calls = []
    base = None
    for name, args, result_text in raw:
        if name == "execve":
            continue
        result = _result(result_text)
        if name == "brk":
            asked = None if args[0] in ("NULL", "0") else _number(args[0])
            if base is None and asked is None and isinstance(result, int):
                base = result
            offset = lambda value: value - base if isinstance(value, int) and base is not None else value  # noqa: E731
            calls.append(("brk", (offset(asked) if asked is not None else None,), offset(result)))
        elif name == "write":
            data, count = args[1], _number(args[2])
            whole = isinstance(data, bytes) and len(data) == count and result == count
            calls.append(("write", (_number(args[0]), data if whole else count), result))
        elif name == "read":
            calls.append(("read", (_number(args[0]), _number(args[2])), result))
        elif name == "open" or (openat_is_open and name == "openat" and args[0] in AT_FDCWD):
            path, flags = (args[0], args[1]) if name == "open" else (args[1], args[2])
            flags = flags.split("|")
            if large_file:
                flags = [f for f in flags if f != "O_LARGEFILE"] if "O_LARGEFILE" in flags else flags + [
                    "(no O_LARGEFILE)"]
            calls.append(("open", (path, "|".join(flags)), result))
        elif name == "close":
            calls.append(("close", (_number(args[0]),), result))
        elif name == "ioctl":
            fields = tuple(IOCTL_NUMBERS[a] if a in IOCTL_NUMBERS else _number(a) for a in args[:3])
            calls.append(("ioctl", fields, result))
        elif name in ("exit", "exit_group"):
            calls.append(("exit", (_number(args[0]),), None))
        else:
            calls.append((name, tuple(args), result))
    return calls


def run_traced(binary, typed: bytes, cwd, stdout=subprocess.PIPE, preexec_fn=None, log_mode=0o600):
    """Runs the binary under its tracer; its exit status and its calls,
    normalised. Run directly, the tracer is strace, with its log in a file
    created first with `log_mode`, for a tracer that has dropped its
    privileges in `preexec_fn`. Under the emulator, the tracer is the
    emulator itself: its log shares the program's standard error, since a
    log file of its own would take a descriptor from the program and move
    the one its open gets. In a guest, it is the kernel's own system-call
    events."""
    return TRANSPORT.traced(binary, typed, cwd, stdout, preexec_fn, log_mode)


class HostTransport:
    """Runs on this machine: directly, or through the emulator, each run within
    its case's deadline (run_process)."""

    def untraceable(self, binary):
        """Why this transport's tracer cannot hold the binary's calls, or None."""
        return None

    def page_size(self) -> int:
        return resource.getpagesize()

    def run(self, binary, stdin, cwd, stdout, stderr, preexec_fn) -> Run:
        proc = run_process(command(binary), stdin=stdin, stdout=stdout, stderr=stderr, cwd=cwd, preexec_fn=preexec_fn)
        return Run(proc.stdout or b"", proc.stderr or b"", proc.returncode)

    def spawn(self, binary, stdin_fd, cwd, stdout, preexec_fn) -> Run:
        proc = run_process(command(binary), input_fd=stdin_fd, stdout=stdout, cwd=cwd, preexec_fn=preexec_fn)
        return Run(proc.stdout or b"", proc.stderr or b"", proc.returncode)

    def terminal(self, binary, typed, cwd) -> Run:
        master, slave = pty.openpty()
        try:
            _quiet_terminal(slave)
            os.write(master, typed)
            proc = subprocess.Popen(command(binary), stdin=slave, stdout=slave, stderr=subprocess.PIPE, cwd=cwd,
                                    start_new_session=True)
            stderr = finish(proc)[1]
            pending = fcntl.ioctl(slave, termios.FIONREAD, b"\0\0\0\0")
            output = b""
            while select.select([master], [], [], 0)[0]:
                chunk = os.read(master, 65536)
                if not chunk:
                    break
                output += chunk
            return Run(output, stderr, proc.returncode, int.from_bytes(pending, "little"))
        finally:
            os.close(master)
            os.close(slave)

    def traced(self, binary, typed, cwd, stdout, preexec_fn, log_mode):
        large_file = elf_bits(binary) == 32
        openat_is_open = TARGET.openat_is_open
        if TARGET.emulator:
            proc = run_process([TARGET.emulator, "-strace", binary], stdin=typed, cwd=cwd, stdout=stdout,
                               preexec_fn=preexec_fn)
            streams = {1: proc.stdout} if stdout == subprocess.PIPE else {}
            return proc.returncode, normalise(parse_qemu_strace(proc.stderr, streams), large_file, openat_is_open)
        log = os.path.join(cwd, "trace.log")
        fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, log_mode)
        os.fchmod(fd, log_mode)
        os.close(fd)
        proc = run_process(["strace", "-qq", "-s", "4096", "-e", "signal=none", "-o", log, binary], stdin=typed,
                           cwd=cwd, stdout=stdout, preexec_fn=preexec_fn)
        with open(log, encoding="latin-1") as f:
            text = f.read()
        os.unlink(log)
        return proc.returncode, normalise(parse_strace(text), large_file, openat_is_open)


# WORDCOUNT_E2E_GUEST names the folder of a replay in a guest on a real
# kernel (tests/e2e/guest_runs.py); else the runs are made here.
if os.environ.get("WORDCOUNT_E2E_GUEST"):
    from guest_runs import GuestTransport
    TRANSPORT = GuestTransport(os.environ["WORDCOUNT_E2E_GUEST"])
else:
    TRANSPORT = HostTransport()


def page_size() -> int:
    """The page size of the kernel the runs are made on."""
    return TRANSPORT.page_size()


def require_own_trace(case):
    """Skips a check of the program's exact system calls where no tracer can
    show them: strace missing (the suite is then incomplete), or a run that
    makes other calls too, through a wrapper or the hosted build's C library
    and sanitizers (checks that the plain run of the product makes)."""
    if isinstance(TRANSPORT, HostTransport) and not TARGET.emulator and shutil.which("strace") is None:
        skip_incomplete(case, NO_STRACE)
    if WRAPPER or HOSTED:
        case.skipTest("only the freestanding binary run directly makes exactly its own system calls")
    unseen = TRANSPORT.untraceable(TARGET.binary)
    if unseen:
        skip_incomplete(case, unseen)


# Running a script: the binary, and the emulator that runs it when it is not
# built for this machine.

# What CTest takes for a skipped test (SKIP_RETURN_CODE in CMakeLists.txt).
SKIP_RETURN_CODE = 77
# A check skipped with a reason that starts so leaves the suite incomplete:
# the script ends with SKIP_RETURN_CODE rather than claim a pass. Other
# skips are checks that this setting does not ask for (the hosted build, a
# wrapper), which the plain run of the same binary makes.
INCOMPLETE = "cannot run here: "
NO_STRACE = "strace is not installed"
# How the end of a run names each check it left out.
SKIP_MARK = "SKIPPED CHECK "


def skip_incomplete(case, why: str):
    case.skipTest(INCOMPLETE + why)


class StopAtHang(unittest.TextTestResult):
    """Stops the script at the first case whose run waited past its time."""

    def addFailure(self, test, err):
        super().addFailure(test, err)
        if issubclass(err[0], Hang):
            self.stream.writeln(f"stopped: {test.id()} waited past its {CASE_SECONDS:g} s; no case after it ran")
            self.stop()


def main():
    """Parses --binary, --emulator and --tree, runs the calling script's
    tests and exits 0 when all passed, 1 when one failed, SKIP_RETURN_CODE
    when none failed but one could not run here."""
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--emulator", help="run every program through this emulator (qemu-user)")
    parser.add_argument("--tree", required=True, help="the binary's build tree, whose manifest.txt describes it")
    args, rest = parser.parse_known_args()
    TARGET.binary = os.path.abspath(args.binary)
    TARGET.emulator = args.emulator or ""
    TARGET.openat_is_open = {"open": False, "openat": True}[manifest.read(args.tree)["open"]]
    if TARGET.emulator and WRAPPER:
        # valgrind and the like would check the emulator, not the program.
        print(f"{' '.join(WRAPPER)} would run the emulator, not the program: not run", file=sys.stderr)
        sys.exit(SKIP_RETURN_CODE)
    runner = unittest.TextTestRunner(verbosity=2, resultclass=StopAtHang)
    program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, testRunner=runner, exit=False)
    # One line per check left out, for the run's reader (tests/checks/suites.py).
    for test, reason in program.result.skipped:
        # A skip inside a subTest is its method's.
        test = getattr(test, "test_case", test)
        print(f"{SKIP_MARK}{getattr(test, '_testMethodName', test.id())}: {reason}", file=sys.stderr)
    if not program.result.wasSuccessful():
        sys.exit(1)
    if any(reason.startswith(INCOMPLETE) for _, reason in program.result.skipped):
        sys.exit(SKIP_RETURN_CODE)
