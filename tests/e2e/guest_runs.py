"""The e2e scripts' runs made inside a guest on a real kernel, by replay.

The guest is reached only through its console, after a boot, so a run cannot
be made while a script waits for it. Instead each run is described (the work
folder as it stands, standard input, output and error, the child's Setup,
whether to trace) and looked up in a cache of results by that description.
A run not yet there is recorded as pending and answered with a result no
assertion accepts; tests/kernel/e2e_guest.py then boots the guest once with
every pending run, fills the cache, and runs the scripts again, until a pass
asks for nothing new. Only the last pass's verdict counts, and it is made
on results the guest gave for exactly the runs that pass asked for.
"""

import errno
import hashlib
import json
import os
import re
import stat
import subprocess
import unittest

from wordcount_harness import TraceError

# The answer to a run that has not been made yet: no status a program gives.
PENDING_STATUS = -1000
# A run in a guest runs under qemu-system's emulation, many times slower than
# on the host and slower still on a loaded machine: the limit the case runner
# keeps for each run there, in place of the host's deadline for the case.
RUN_SECONDS = 180


def _hex(data: bytes) -> str:
    return data.hex() or "-"


def _extents(path: str, size: int) -> list:
    """The file's data as (offset, bytes), its holes left out."""
    out = []
    with open(path, "rb") as f:
        fd, at = f.fileno(), 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            out.append((start, os.pread(fd, end - start, start)))
            at = end
    return out


def describe_folder(cwd: str) -> list:
    """The work folder's entries as plan lines, parents first."""
    lines = []
    base = os.fsencode(cwd)
    for root, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, base)
            st = os.lstat(path)
            mode = "%o" % stat.S_IMODE(st.st_mode)
            if stat.S_ISLNK(st.st_mode):
                lines.append(f"l {_hex(rel)} {_hex(os.readlink(path))}")
            elif stat.S_ISDIR(st.st_mode):
                lines.append(f"d {_hex(rel)} {mode}")
            elif stat.S_ISFIFO(st.st_mode):
                lines.append(f"p {_hex(rel)} {mode}")
            elif stat.S_ISREG(st.st_mode):
                os.chmod(path, st.st_mode | 0o400)
                try:
                    extents = _extents(path, st.st_size)
                finally:
                    os.chmod(path, st.st_mode)
                data = " ".join(f"{offset} {_hex(chunk)}" for offset, chunk in extents)
                lines.append(f"f {_hex(rel)} {mode} {st.st_size} {data}".rstrip())
            else:
                raise ValueError(f"{path!r}: no way to make this kind of file in the guest")
    return lines


def describe_setup(setup) -> list:
    if setup is None:
        return []
    if not hasattr(setup, "limits"):
        raise TypeError(f"{setup!r}: a guest run takes a Setup, not a callable it cannot see into")
    lines = [f"ignore {name}" for name in setup.ignore]
    if setup.nobody:
        lines.append("uid 65534")
    lines += [f"limit {name} {value}" for name, value in setup.limits.items()]
    lines += [f"close {fd}" for fd in setup.close]
    return lines


def describe_output(stream, cwd: str, which: str) -> str:
    if stream == subprocess.PIPE:
        return f"{which} pipe"
    if stream is None:
        # Inherited: in the guest the runner's own streams stand in, which
        # a run must not write to, so the null device takes their place.
        return f"{which} null"
    name = getattr(stream, "name", None)
    if name == "/dev/full":
        return f"{which} full"
    if isinstance(name, (str, bytes)):
        rel = os.path.relpath(os.fsencode(name), os.fsencode(cwd))
        if not rel.startswith(b".."):
            return f"{which} file {_hex(rel)}"
    raise ValueError(f"{stream!r}: no way to make this {which} in the guest")


class GuestTransport:
    """Answers runs from the cache in `folder`, recording the missing ones."""

    def __init__(self, folder: str):
        self.folder = folder
        self.cache = {}
        path = os.path.join(folder, "results.json")
        if os.path.exists(path):
            with open(path) as f:
                self.cache = json.load(f)
        self.pending = os.path.join(folder, "pending.jsonl")
        # What the last boot said of its kernel (tests/kernel/e2e_guest.py).
        self.kernel = {}
        path = os.path.join(folder, "kernel.json")
        if os.path.exists(path):
            with open(path) as f:
                self.kernel = json.load(f)

    def page_size(self) -> int:
        """The guest's, once a boot has told it; until then the common one,
        and a run that depends on it is asked for again after the boot."""
        return int(self.kernel.get("pagesize", 4096))

    def _make(self, binary, cwd, lines):
        lines = describe_folder(cwd) + lines
        text = "\n".join(lines) + "\n"
        key = hashlib.sha256((os.path.basename(binary) + "\n" + text).encode()).hexdigest()
        if key in self.cache:
            return self.cache[key]
        with open(self.pending, "a") as f:
            f.write(json.dumps({"key": key, "binary": os.path.abspath(binary), "plan": text}) + "\n")
        return None

    def _run(self, result, cwd):
        from wordcount_harness import Run
        if result is None:
            return Run(b"", b"", PENDING_STATUS)
        # What the run left in the folder (a redirected output, a file it
        # should not have written) is there for the script to read.
        for name, data in result["files"].items():
            path = os.path.join(os.fsencode(cwd), bytes.fromhex(name))
            data = bytes.fromhex(data)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    if f.read() == data:
                        continue
            mode = os.stat(path).st_mode if os.path.exists(path) else 0o644
            os.chmod(path, 0o600) if os.path.exists(path) else None
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, stat.S_IMODE(mode))
        return Run(bytes.fromhex(result["stdout"]), bytes.fromhex(result["stderr"]), result["status"],
                   result["pending"], result["consumed"])

    def run(self, binary, stdin, cwd, stdout, stderr, preexec_fn):
        lines = [f"stdin pipe {_hex(stdin or b'')}", describe_output(stdout, cwd, "stdout"),
                 describe_output(stderr, cwd, "stderr"), f"timeout {RUN_SECONDS}"] + describe_setup(preexec_fn)
        return self._run(self._make(binary, cwd, lines), cwd)

    def spawn(self, binary, stdin_fd, cwd, stdout, preexec_fn):
        st = os.fstat(stdin_fd)
        if stat.S_ISDIR(st.st_mode):
            if not os.path.samestat(st, os.stat(cwd)):
                raise ValueError("a folder as standard input is the work folder in the guest")
            first = "stdin dir"
            start = None
        elif stat.S_ISREG(st.st_mode):
            start = os.lseek(stdin_fd, 0, os.SEEK_CUR)
            first = f"stdin file {_hex(os.pread(stdin_fd, st.st_size, start))}"
        else:
            raise ValueError("standard input in the guest is a pipe, a terminal, a regular file or the work folder")
        lines = [first, describe_output(stdout, cwd, "stdout"), "stderr pipe",
                 f"timeout {RUN_SECONDS}"] + describe_setup(preexec_fn)
        result = self._make(binary, cwd, lines)
        run = self._run(result, cwd)
        if result is not None and start is not None:
            # The offset the child would have moved in the shared description.
            os.lseek(stdin_fd, start + result["consumed"], os.SEEK_SET)
        return run

    def terminal(self, binary, typed, cwd):
        lines = [f"stdin pty {_hex(typed)}", "stdout pty", "stderr pipe", f"timeout {RUN_SECONDS}"]
        return self._run(self._make(binary, cwd, lines), cwd)

    def untraceable(self, binary):
        from wordcount_harness import elf_bits
        return UNTRACEABLE.get((elf_machine(binary), elf_bits(binary)))

    def traced(self, binary, typed, cwd, stdout, preexec_fn, log_mode):
        from wordcount_harness import INCOMPLETE, TARGET, elf_bits, normalise
        lines = [f"stdin pipe {_hex(typed)}", describe_output(stdout, cwd, "stdout"), "stderr pipe",
                 f"timeout {RUN_SECONDS}", "trace"] + describe_setup(preexec_fn)
        result = self._make(binary, cwd, lines)
        if result is None:
            return PENDING_STATUS, []
        unseen = self.untraceable(binary)
        if unseen:
            raise unittest.SkipTest(INCOMPLETE + unseen)
        if result["trace_state"] == "absent":
            raise unittest.SkipTest(INCOMPLETE + "this kernel has no system-call trace events")
        if result["trace_state"] == "nopaths":
            raise unittest.SkipTest(INCOMPLETE + "this kernel's trace events cannot read an opened path")
        self._run(result, cwd)
        streams = {2: bytes.fromhex(result["stderr"])}
        if stdout == subprocess.PIPE:
            streams[1] = bytes.fromhex(result["stdout"])
        raw = parse_ftrace(bytes.fromhex(result["trace"]).decode("latin-1"), streams, elf_machine(binary),
                           elf_bits(binary))
        if not raw:
            raise unittest.SkipTest(INCOMPLETE + "this kernel's system-call events saw none of the program's calls")
        return result["status"], normalise(raw, elf_bits(binary) == 32, TARGET.openat_is_open)


def elf_machine(binary) -> int:
    """e_machine of the ELF header, in the byte order its data byte names: the
    kernel's trace events give raw numbers, which the tables below read per
    machine."""
    with open(binary, "rb") as f:
        header = f.read(20)
    return int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")


# The system-call events of the kernel's tracer show every argument as a
# number, in hex, and every result as the kernel's return value; a path
# comes from an event of its own that reads the string. They are turned
# here into the raw calls the other tracers' readers give (see
# wordcount_harness.parse_strace), so that one normalisation and the same
# expected sequences hold them.

# Where the kernel's system-call events cannot hold a run to its sequence,
# by (ELF machine, class). PowerPC marks a failed call in CR0.SO and MIPS o32
# in a3, leaving the error number positive, and their exit events give the
# number alone: a failure reads as a count. The events of MIPS n64 map its
# call numbers to almost no call (a run shows its execve and one ioctl). On
# s390x the user memory the path event reads is not reachable from it.
UNSIGNED_FAILURE = "the kernel's system-call events do not show which calls failed here"

UNTRACEABLE = {
    (20, 32): UNSIGNED_FAILURE, (21, 64): UNSIGNED_FAILURE, (8, 32): UNSIGNED_FAILURE,
    (8, 64): "the kernel's system-call events miss the calls of MIPS n64",
    # The path's fetch faults, its first byte coming back as 0 or as another
    # byte than the path's: no opened path can be trusted.
    (22, 64): "the kernel's trace events cannot read an opened path here",
}

# The large-file flag of each 32-bit ELF machine's open.
LARGE_FILE_FLAG = {3: 0o100000, 40: 0o400000, 8: 0o20000, 20: 0o200000}
# The terminal flush's request number where it is not the common one.
TCFLSH_NUMBER = {8: 0x5407, 20: 0x2000741F, 21: 0x2000741F}

_LINE = re.compile(r"^\s*(.*)-(\d+)\s+\[\d+\]\s+\S+\s+[\d.]+: (.*)$")
_ENTER = re.compile(r"^sys_(\w+)\((.*)\)$")
_EXIT = re.compile(r"^sys_(\w+) -> 0x([0-9a-f]+)$")
_PATH = re.compile(r'^\w+: \(syscalls\.sys_enter_(\w+)\) path=(?:"(.*)"|(\(fault\))) first=(\w+)$', re.S)


def _open_flags(value: int, machine: int) -> str:
    names = [["O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"][value & 3]]
    rest = value & ~3
    large = LARGE_FILE_FLAG.get(machine)
    if large and rest & large:
        names.append("O_LARGEFILE")
        rest &= ~large
    if rest:
        names.append(hex(rest))
    return "|".join(names)


def _signed(value: int, bits: int) -> int:
    return value - (1 << bits) if value >= (1 << bits) - 4095 else value


def parse_ftrace(text: str, streams: dict, machine: int, bits: int) -> list:
    """The trace of one process as raw calls, from its execve on (what came
    before is the runner's set-up in the child). A write's bytes come from
    what its stream received, as for qemu's log."""
    calls, open_call, path_ahead = [], None, None
    offsets = {fd: 0 for fd in streams}
    kernel_bits = 64 if any(len(v) > 8 for v in re.findall(r"-> 0x([0-9a-f]+)", text)) else bits
    lines = text.splitlines()
    start = next((at for at, line in enumerate(lines) if re.search(r": sys_execve\(", line)), len(lines))
    for line in lines[start:]:
        if not line.strip() or line.startswith("#"):
            continue
        m = _LINE.match(line)
        if not m:
            raise TraceError(f"not a trace line: {line[:80]!r}")
        body = m.group(3)
        if (p := _PATH.match(body)):
            # A path the fetch calls a fault is empty only when its first byte says so.
            if p.group(3) and int(p.group(4), 0) != 0:
                raise TraceError(f"the tracer could not read a path: {line[:80]!r}")
            path = (p.group(2) or "").encode("latin-1")
            # The path's event may come just before its open's or just after.
            if open_call is not None and open_call[0] == p.group(1):
                open_call[1]["path"] = path
            elif open_call is None and path_ahead is None:
                path_ahead = (p.group(1), path)
            else:
                raise TraceError(f"a path without its open: {line[:80]!r}")
            continue
        if (e := _ENTER.match(body)):
            fields = {}
            for part in e.group(2).split(", "):
                if part:
                    k, _, v = part.partition(": ")
                    fields[k] = int(v, 16)
            if open_call is not None:
                raise TraceError(f"{open_call[0]} has no result before {line[:80]!r}")
            if path_ahead is not None:
                if path_ahead[0] != e.group(1):
                    raise TraceError(f"a path without its open: {line[:80]!r}")
                fields["path"], path_ahead = path_ahead[1], None
            open_call = (e.group(1), fields)
            if e.group(1) in ("exit", "exit_group"):
                calls.append((e.group(1), [str(fields.get("error_code", 0))], "?"))
                open_call = None
            continue
        if (x := _EXIT.match(body)):
            if open_call is None or open_call[0] != x.group(1):
                raise TraceError(f"a result without its call: {line[:80]!r}")
            name, fields = open_call
            open_call = None
            value = _signed(int(x.group(2), 16), kernel_bits)
            result = f"-1 {errno.errorcode.get(-value, str(-value))}" if -4096 < value < 0 else str(value)
            calls.append((name, _arguments(name, fields, value, streams, offsets, machine), result))
            continue
        raise TraceError(f"not a system-call event: {line[:80]!r}")
    if open_call is not None:
        raise TraceError(f"{open_call[0]} left unfinished")
    return calls


def _arguments(name, fields, result, streams, offsets, machine):
    if name == "brk":
        return ["NULL" if fields["brk"] == 0 else hex(fields["brk"])]
    if name == "write":
        fd, count = fields["fd"], fields["count"]
        data = None
        if fd in streams and result >= 0:
            data = streams[fd][offsets[fd]:offsets[fd] + result]
            offsets[fd] += result
        return [str(fd), data if data is not None and len(data) == result == count else None, str(count)]
    if name == "read":
        return [str(fields["fd"]), "buf", str(fields["count"])]
    if name in ("open", "openat"):
        path = fields.get("path", None)
        flags = _open_flags(fields["flags"], machine)
        if name == "open":
            return [path, flags, oct(fields["mode"])]
        # An int, which the event may show sign-extended to the kernel's word.
        return [str(_signed(fields["dfd"] & 0xFFFFFFFF, 32)), path, flags, oct(fields["mode"])]
    if name == "close":
        return [str(fields["fd"])]
    if name == "ioctl":
        cmd = fields["cmd"]
        return [str(fields["fd"]), "TCFLSH" if cmd == TCFLSH_NUMBER.get(machine, 0x540B) else hex(cmd),
                hex(fields["arg"])]
    return [hex(v) for v in fields.values()]

