"""Boots a real kernel in qemu-system with an initramfs of our own and runs a
list of steps there, one boot for them all: the initramfs holds the given
files, the static /init of tests/kernel/init.cpp and the plan, and /init
frames every step's result on the console, from which this module reads the
exact bytes back.

    results = boot(kernel_line, {"/init": "build/tests/kernel/kernel_init",
                                 "/work/notes.txt": b"one two\\n"},
                   [Step("count", ["/bin/wordcount"], stdin_path="/work/name")], timeout=300)

kernel_line is a line of scripts/kernels.sh (kernel_line() gives it): its
name, image, release and further qemu arguments as name=value fields. How
the kernel is booted (qemu program, machine, CPU, console, extra kernel
arguments, whether it ends by reboot) comes from its description in
cmake/arches.cmake. A kernel that never
reaches /init, a guest that does not finish in time and a result that does
not arrive whole raise GuestError with the console's last lines.
"""

import base64
import dataclasses
import os
import platform
import re
import secrets
import shlex
import shutil
import subprocess
import tempfile
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


class GuestError(Exception):
    pass


@dataclasses.dataclass
class Step:
    name: str
    argv: list
    stdin_path: str = None
    timeout_s: int = 60
    env: dict = None
    cwd: str = "/work"
    # pipe: stdout and stderr are pipes; file: stdout a regular file; pty: the three on a fresh
    # pseudo-terminal's slave, stdin_path's bytes typed once a line has come;
    # console: stdout and stderr on the console itself.
    mode: str = "pipe"


@dataclasses.dataclass
class Result:
    # The exit status, or the negated signal that ended the step.
    status: int
    stdout: bytes
    stderr: bytes
    timed_out: bool = False


def fields_of(line: str) -> dict:
    """A line of name=value fields, percent-encoded, as cmake/arches.cmake's
    kernel lines and scripts/kernels.sh print them."""
    return {k: urllib.parse.unquote(v) for k, v in (f.split("=", 1) for f in line.split() if "=" in f)}


def kernel_line(name: str) -> str:
    """scripts/kernels.sh's line for the kernel `name`, fetched or built into
    the machine's cache first when it is not there."""
    run = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "kernels.sh"), name], capture_output=True,
                         text=True)
    if run.returncode != 0:
        raise GuestError(f"scripts/kernels.sh {name} failed ({run.returncode}):\n{run.stdout}{run.stderr}")
    lines = [line for line in run.stdout.splitlines() if fields_of(line).get("name") == name]
    if len(lines) != 1:
        raise GuestError(f"scripts/kernels.sh {name} gave no line for it:\n{run.stdout}")
    return lines[0]


def kernel_descriptions() -> dict:
    """name -> description, from `cmake -DPRINT=kernels -P cmake/arches.cmake`."""
    out = subprocess.run(["cmake", "-DPRINT=kernels", "-P", os.path.join(SOURCE, "cmake", "arches.cmake")],
                         check=True, capture_output=True, text=True).stdout
    kernels = {}
    for line in out.splitlines():
        fields = fields_of(line)
        if "name" in fields:
            kernels[fields["name"]] = fields
    return kernels


def _hex(text) -> str:
    data = text.encode() if isinstance(text, str) else bytes(text)
    return data.hex() or "-"


def write_plan(steps, marker: str, reboot_to_end: bool) -> bytes:
    lines = [f"marker {_hex(marker)}", f"end {'reboot' if reboot_to_end else 'poweroff'}"]
    for s in steps:
        lines.append(f"step {_hex(s.name)}")
        lines += [f"arg {_hex(a)}" for a in s.argv]
        env = {"PATH": "/bin", "HOME": "/work", **(s.env or {})}
        lines += [f"env {_hex(f'{k}={v}')}" for k, v in env.items()]
        if s.stdin_path:
            lines.append(f"stdin {_hex(s.stdin_path)}")
        lines += [f"cwd {_hex(s.cwd)}", f"timeout {int(s.timeout_s)}", f"mode {s.mode}", "run"]
    return ("\n".join(lines) + "\n").encode()


def make_initramfs(files: dict, plan: bytes, out_path: str):
    """cpio newc of `files` (guest path -> host path or bytes) and /plan."""
    with tempfile.TemporaryDirectory(prefix="wordcount-initramfs-") as root:
        for folder in ("dev", "proc", "sys", "tmp", "work", "bin"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for guest_path, what in {**files, "/plan": plan}.items():
            target = os.path.join(root, guest_path.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if isinstance(what, (bytes, bytearray)):
                with open(target, "wb") as f:
                    f.write(what)
                os.chmod(target, 0o644)
            else:
                shutil.copyfile(what, target)
                os.chmod(target, 0o755 if os.access(what, os.X_OK) else 0o644)
        names = sorted(os.path.relpath(os.path.join(d, n), root)
                       for d, dirs, fs in os.walk(root) for n in dirs + fs)
        with open(out_path, "wb") as out:
            subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0", "--reproducible"], cwd=root,
                           input=("\n".join(names) + "\n").encode(), stdout=out, check=True)


def _accel(qemu: str) -> list:
    """KVM, when WORDCOUNT_GUEST_KVM=1 asks for it, where the guest is this
    machine's own kind, with TCG behind it. Not by default: where /dev/kvm is
    nested in a virtual machine, a guest may hang in its first instructions
    under it rather than fail, and TCG then never takes over."""
    if os.environ.get("WORDCOUNT_GUEST_KVM") != "1":
        return []
    host = platform.machine()
    same = (host == "x86_64" and qemu in ("qemu-system-x86_64", "qemu-system-i386")) or \
        (host == "aarch64" and qemu == "qemu-system-aarch64")
    if same and os.access("/dev/kvm", os.R_OK | os.W_OK):
        return ["-accel", "kvm", "-accel", "tcg"]
    return []


def qemu_command(description: dict, image: str, extra: str, initramfs: str, memory: str = "256M") -> list:
    # 256 MiB: what the smallest board (versatilepb) takes; the guests need
    # far less.
    append = f"console={description['console']} panic=-1 quiet loglevel=0 {description.get('append', '')}".strip()
    command = [description["qemu"], "-nographic", "-no-reboot", "-m", memory]
    if description.get("machine"):
        command += ["-M", description["machine"]]
    if description.get("cpu"):
        command += ["-cpu", description["cpu"]]
    command += _accel(description["qemu"])
    command += ["-kernel", image, "-initrd", initramfs, "-append", append]
    return command + shlex.split(extra)


def _last_lines(console: bytes, count: int = 30) -> str:
    lines = console.decode("utf-8", "replace").replace("\r", "").splitlines()
    return "\n".join(lines[-count:])


def parse_console(console: bytes, marker: str) -> dict:
    """The framed records of a console -> step name -> Result."""
    tag = marker.encode() + b" "
    results = {}
    current = None
    raw = console.replace(b"\r\n", b"\n")
    # Console steps: the bytes between their two framed lines, as the console
    # showed them (its line feeds made carriage return and line feed).
    console_out = {}
    for m in re.finditer(re.escape(tag) + rb"console ([0-9a-f-]+)\n(.*?)\n" + re.escape(tag) + rb"console-end \1\n",
                         raw, re.S):
        console_out[bytes.fromhex(m.group(1).decode()).decode()] = m.group(2)
    for line in raw.split(b"\n"):
        at = line.find(tag)
        if at < 0:
            continue
        words = line[at + len(tag):].split()
        if not words:
            continue
        kind = words[0]
        if kind == b"begin" and len(words) == 2:
            current = {"name": bytes.fromhex(words[1].decode()).decode() if words[1] != b"-" else "",
                       "out": [], "err": []}
        elif kind in (b"out", b"err") and current is not None and len(words) == 2:
            current[kind.decode()].append(words[1])
        elif kind == b"end" and current is not None and len(words) == 8:
            out = b"".join(base64.b64decode(c) for c in current["out"])
            err = b"".join(base64.b64decode(c) for c in current["err"])
            how, number, out_len, err_len, out_crc, err_crc = words[2:]
            if (len(out), len(err)) != (int(out_len), int(err_len)) or \
                    (zlib.crc32(out), zlib.crc32(err)) != (int(out_crc, 16), int(err_crc, 16)):
                raise GuestError(f"step {current['name']}: its output arrived damaged "
                                 f"({len(out)}/{len(err)} bytes, want {int(out_len)}/{int(err_len)})")
            name = current["name"]
            number = int(number)
            status = {b"exit": number, b"signal": -number, b"timeout": -9}.get(how, -1000)
            if name in console_out:
                out = console_out[name]
            results[name] = Result(status, out, err, timed_out=how == b"timeout")
            current = None
    return results


def boot(kernel_line: str, files: dict, steps: list, timeout: float, description: dict = None,
         log_path: str = None) -> dict:
    """Boots the kernel of `kernel_line` with `files` and runs `steps` in order
    in one boot; step name -> Result. Raises GuestError when the guest does
    not come up, does not finish within `timeout` seconds, or a step's result
    is missing."""
    brought = fields_of(kernel_line)
    name, image, extra = brought["name"], brought["image"], brought["qemu_args"]
    if description is None:
        descriptions = kernel_descriptions()
        if name not in descriptions:
            raise GuestError(f"kernel {name} is not described in cmake/arches.cmake")
        description = descriptions[name]
    marker = "@@wc" + secrets.token_hex(6)
    reboot_to_end = description.get("reboot_to_end", "0") == "1"
    with tempfile.TemporaryDirectory(prefix="wordcount-guest-") as work:
        initramfs = os.path.join(work, "initramfs.cpio")
        make_initramfs(files, write_plan(steps, marker, reboot_to_end), initramfs)
        command = qemu_command(description, image, extra, initramfs)
        started = time.monotonic()
        try:
            run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=timeout)
            console, timed_out = run.stdout, False
        except subprocess.TimeoutExpired as e:
            console, timed_out = e.stdout or b"", True
        seconds = time.monotonic() - started
    if log_path:
        with open(log_path, "wb") as f:
            f.write(console)
    tag = marker.encode()
    if tag + b" ready" not in console and tag + b" done" not in console:
        raise GuestError(f"kernel {name} did not reach /init{' in time' if timed_out else ''} "
                         f"({seconds:.0f} s): {shlex.join(command)}\n{_last_lines(console)}")
    if tag + b" done" not in console:
        raise GuestError(f"the guest of kernel {name} did not finish "
                         f"{f'within {timeout:.0f} s' if timed_out else '(it stopped)'}:\n{_last_lines(console)}")
    results = parse_console(console, marker)
    missing = [s.name for s in steps if s.name not in results]
    if missing:
        raise GuestError(f"no result for {', '.join(missing)}:\n{_last_lines(console)}")
    return results
