"""Runs the wordcount binary the way its users meet it: standard streams as
pipes, as a pseudo-terminal, closed or full, and under strace."""

import codecs
import fcntl
import os
import pty
import re
import select
import shlex
import signal
import subprocess
import termios
from dataclasses import dataclass

PROMPT = b"Please enter name of file (max 80 chars):\n"

# A command that every run goes through, such as "valgrind --error-exitcode=99 -q".
WRAPPER = shlex.split(os.environ.get("WORDCOUNT_E2E_WRAPPER", ""))


# The program built hosted, for the sanitizers: the C library's start-up and
# the sanitizers' runtime make system calls of their own.
HOSTED = os.environ.get("WORDCOUNT_E2E_HOSTED", "") != ""


def command(binary):
    return WRAPPER + [binary]


def result_line(name: bytes, count: int) -> bytes:
    return b"File " + name + b" contains " + str(count).encode() + b" words\n"


def error_line(text: str) -> bytes:
    return b"\nError: " + text.encode() + b"!\n"


@dataclass
class Run:
    stdout: bytes
    stderr: bytes
    status: int
    pending_input: int = -1  # bytes left unread in the terminal's input queue


def run_piped(binary, stdin: bytes, cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=None,
              timeout=120) -> Run:
    """Standard input and output as pipes (or what the caller passes)."""
    proc = subprocess.run(command(binary), input=stdin, stdout=stdout, stderr=stderr, cwd=cwd, timeout=timeout,
                          preexec_fn=preexec_fn)
    return Run(proc.stdout or b"", proc.stderr or b"", proc.returncode)


def _quiet_terminal(fd):
    """No echo and no output processing, so the master sees the program's exact bytes."""
    attrs = termios.tcgetattr(fd)
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def run_on_terminal(binary, typed: bytes, cwd, timeout=120) -> Run:
    """Standard input and output on a pseudo-terminal, standard error as a pipe.
    Everything typed is queued before the program starts, so bytes after the
    name are still pending when it shuts down."""
    master, slave = pty.openpty()
    try:
        _quiet_terminal(slave)
        os.write(master, typed)
        proc = subprocess.Popen(command(binary), stdin=slave, stdout=slave, stderr=subprocess.PIPE, cwd=cwd,
                                start_new_session=True)
        stderr = proc.communicate(timeout=timeout)[1]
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


def drop_to_nobody():
    """For a child as root: permission bits only refuse a user without privileges."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def ignore_sigxfsz():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


# System-call traces. A trace is compared as a list of (name, key arguments,
# result) after one normalisation step, so that any tracer whose log parses
# into raw calls (name, argument texts, result text) feeds the same comparison.

# The terminal-control names a tracer may print in place of their numbers.
IOCTL_NUMBERS = {"TCFLSH": 0x540B, "TCIFLUSH": 0}


def _split_arguments(text: str) -> list:
    """The top-level arguments of a traced call, quoted strings kept whole."""
    args, current, quoted, escaped, depth = [], "", False, False, 0
    for ch in text:
        if quoted:
            current += ch
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "[{(":
            depth += 1
        elif ch in "]})":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += ch
    if current.strip():
        args.append(current.strip())
    return args


def parse_strace(text: str) -> list:
    """strace's log as raw calls: (name, [argument texts], result text)."""
    calls = []
    for line in text.splitlines():
        m = re.match(r"(\w+)\((.*)\)\s+= (.*)$", line.strip())
        if m:
            calls.append((m.group(1), _split_arguments(m.group(2)), m.group(3).strip()))
    return calls


def _number(text: str):
    return int(text, 0)


def _result(text: str):
    """A count, an address, the kernel's error name, or None for no return."""
    if text.startswith("?"):
        return None
    m = re.match(r"-1 (E[A-Z0-9]+)", text)
    if m:
        return m.group(1)
    return _number(text.split()[0])


def _string(text: str) -> bytes:
    """A quoted string of the tracer, its C escapes decoded; else the text."""
    if len(text) >= 2 and text[0] == '"' and text.endswith('"'):
        return codecs.escape_decode(text[1:-1].encode())[0]
    return text.encode()


def normalise(raw: list) -> list:
    """Raw calls as (name, key arguments, result): addresses of the break as
    offsets from the first break the program read, strings as bytes, the
    file-creation-free access flags without the large-file flag, terminal
    requests as numbers. The start of the trace (execve) is the tracer's."""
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
            calls.append(("write", (_number(args[0]), _string(args[1])), result))
        elif name == "read":
            calls.append(("read", (_number(args[0]), _number(args[2])), result))
        elif name == "open":
            flags = "|".join(f for f in args[1].split("|") if f != "O_LARGEFILE")
            calls.append(("open", (_string(args[0]), flags), result))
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


def run_traced(binary, typed: bytes, cwd, stdout=subprocess.PIPE, preexec_fn=None, log_mode=0o600, timeout=120):
    """Runs the binary under strace; its exit status and its calls, normalised.
    The log is created first with `log_mode`, for a tracer that has dropped
    its privileges in `preexec_fn`."""
    log = os.path.join(cwd, "trace.log")
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, log_mode)
    os.fchmod(fd, log_mode)
    os.close(fd)
    proc = subprocess.run(["strace", "-qq", "-s", "4096", "-e", "signal=none", "-o", log, binary], input=typed,
                          cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn, timeout=timeout)
    with open(log) as f:
        text = f.read()
    os.unlink(log)
    return proc.returncode, normalise(parse_strace(text))
