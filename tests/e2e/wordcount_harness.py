"""Runs the wordcount binary the way its users meet it: standard streams as
pipes, as a pseudo-terminal, closed or full, and under strace."""

import fcntl
import os
import pty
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
