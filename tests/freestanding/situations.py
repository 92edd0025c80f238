"""The kernel's errors made for real, on every architecture: each row stages
a situation in which the host kernel answers one call with one error number,
shows that it does (the same call from this process), and has probe_sys make
that call through the runtime, directly or under the emulator, which must
report the row's translation. A row whose situation cannot be staged here
makes the script end with 77, so ctest reports a skip, never a pass.

    python3 situations.py --probe build/ci/tests/freestanding/probe_sys-arm --emulator qemu-arm -cpu cortex-a8

The rows no situation here gives under the emulator are held on the
architectures this machine runs itself, by SysTranslation.EveryErrorNumberRow's
filter: open's EPERM, EBADF, ETXTBSY, ENOSPC, EMFILE, ENOMEM, EINTR and 4095;
read's EINTR, EIO, EFAULT, EINVAL, ENOENT and 4095; close's EINTR, EIO,
ENOSPC, ENOENT and 4095. A terminal request on a file (ENOTTY) is held by
every architecture's end-to-end runs, whose standard output is a pipe.
"""

import argparse
import ctypes
import errno
import os
import shutil
import subprocess
import sys
import tempfile

LONG_NAME = "n" * 300

# The situations: label, the probe's call, the error the kernel gives (by
# name, since MIPS numbers some of them its own way), the runtime's text, how
# the probe runs (None: as it is; "nobody": unprivileged; "read-only": where
# ro/ is a read-only mount; "pipe": standard input an empty non-blocking
# pipe). The folder holds file ("one two\n"), folder/, ro/file, secret (mode
# 000) and loop (a symbolic link to itself). The guests of tests/kernel run
# the same rows (--rows prints them for them).
ROWS = [
    ("missing file", ["open", "r", "missing"], "ENOENT", "File not found", None),
    ("empty path", ["open", "r", ""], "ENOENT", "File not found", None),
    ("directory opened for writing", ["open", "w", "folder"], "EISDIR", "Can't open file", None),
    ("path through a regular file", ["open", "r", "file/inner"], "ENOTDIR", "Unknown error", None),
    ("name too long", ["open", "r", LONG_NAME], "ENAMETOOLONG", "Unknown error", None),
    ("symlink loop", ["open", "r", "loop"], "ELOOP", "Unknown error", None),
    ("bad path address", ["open", "r"], "EFAULT", "Can't open file", None),
    ("mode-000 file, unprivileged", ["open", "r", "secret"], "EACCES", "Can't open file", "nobody"),
    ("read-only file system", ["open", "w", "ro/file"], "EROFS", "Can't open file", "read-only"),
    ("read of a directory", ["read", "folder"], "EISDIR", "Unknown error", None),
    ("read of a closed descriptor", ["read", "9"], "EBADF", "(internal) Invalid handle", None),
    ("read of an empty non-blocking pipe", ["read", "0"], "EAGAIN", "Unknown error", "pipe"),
    ("close of a closed descriptor", ["close", "9"], "EBADF", "(internal) Invalid handle", None),
]


def guest_rows() -> str:
    """ROWS for the guests' step, a line each: label, how ("-" for none), the
    error's name, the text and the probe's arguments, tab-separated, every
    field in hex ("-" when empty)."""
    def field(text):
        return text.encode().hex() or "-"
    return "".join("\t".join([field(label), how or "-", number, field(text)] + [field(a) for a in call]) + "\n"
                   for label, call, number, text, how in ROWS)


def host_open(path, flags, as_nobody=False):
    """The errno of the same open from here (0 when it opens)."""
    if as_nobody:
        pid = os.fork()
        if pid == 0:
            drop_to_nobody()
            os._exit(host_open(path, flags))
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    try:
        os.close(os.open(path, flags))
        return 0
    except OSError as e:
        return e.errno


def host_open_bad_address():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.open.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return ctypes.get_errno() if libc.open(ctypes.c_void_p(0x1000), os.O_RDONLY) < 0 else 0


def host_read(fd):
    try:
        os.read(fd, 1)
        return 0
    except OSError as e:
        return e.errno


def drop_to_nobody():
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def read_only_mount(folder):
    """The command prefix that runs a command where `folder` is a read-only
    bind mount of itself, in a mount namespace of its own; None when this
    machine gives none."""
    stage = ["sh", "-c", 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"',
             "sh", folder]
    for prefix in (["unshare", "--mount"], ["unshare", "--mount", "--map-root-user"]):
        try:
            probe = subprocess.run(prefix + stage + ["true"], capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0:
            return prefix + stage
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe")
    parser.add_argument("--rows", action="store_true", help="print the rows for the guests and end")
    parser.add_argument("--emulator", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args()
    if args.rows:
        sys.stdout.write(guest_rows())
        return 0
    if not args.probe:
        parser.error("--probe is required")
    probe = [*args.emulator, os.path.abspath(args.probe)]

    work = tempfile.mkdtemp(prefix="wordcount-situations-")
    os.chmod(work, 0o755)
    try:
        return run_rows(work, probe)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_rows(work, probe):
    def at(name):
        return os.path.join(work, name)

    with open(at("file"), "w") as f:
        f.write("one two\n")
    os.mkdir(at("folder"))
    os.mkdir(at("ro"))
    with open(at("ro/file"), "w") as f:
        f.write("one\n")
    with open(at("secret"), "w") as f:
        f.write("one\n")
    os.chmod(at("secret"), 0o000)
    os.symlink("loop", at("loop"))
    empty_pipe = os.pipe()
    os.set_blocking(empty_pipe[0], False)
    read_only = read_only_mount(at("ro"))

    def host_check(call, how):
        """The errno that the same call gives when this process makes it."""
        what, *rest = call
        if what == "open":
            flags = os.O_RDONLY if rest[0] == "r" else os.O_WRONLY
            if len(rest) == 1:
                return host_open_bad_address()
            return host_open(rest[1], flags, as_nobody=how == "nobody")
        if what == "read":
            if how == "pipe":
                return host_read(empty_pipe[0])
            return host_read(int(rest[0]) if rest[0].isdigit() else os.open(rest[0], os.O_RDONLY))
        return host_close(int(rest[0]))

    rows = [(label, call, getattr(errno, number), text, how, lambda call=call, how=how: host_check(call, how))
            for label, call, number, text, how in ROWS]
    failed, incomplete = [], []
    os.chdir(work)
    for label, call, number, text, how, host in rows:
        command = ["call", *call]
        stdin = subprocess.DEVNULL
        preexec = None
        if how == "read-only":
            if read_only is None:
                incomplete.append(f"{label}: no mount namespace for a read-only bind mount here")
                continue
            # The host's answer, asked where the probe runs.
            check = subprocess.run(read_only + [sys.executable, "-c",
                                    "import os, sys\ntry: os.open('ro/file', os.O_WRONLY)\n"
                                    "except OSError as e: sys.exit(e.errno)"], cwd=work)
            got_errno = check.returncode
            run = read_only + probe + command
        else:
            got_errno = host()
            run = probe + command
            if how == "nobody":
                preexec = drop_to_nobody
            if how == "pipe":
                stdin = empty_pipe[0]
        if got_errno != number:
            failed.append(f"{label}: the host answers {errno.errorcode.get(got_errno, got_errno)}, "
                          f"not {errno.errorcode[number]}: the situation is not staged")
            continue
        out = subprocess.run(run, cwd=work, stdin=stdin, capture_output=True, preexec_fn=preexec, timeout=60)
        want = f"probe_sys: {text}\n".encode()
        verdict = "ok" if out.stdout == want and out.returncode == 0 else "FAIL"
        print(f"{verdict}: {label}: {errno.errorcode[number]} -> {text}")
        if verdict != "ok":
            failed.append(f"{label}: the probe said {out.stdout!r}{out.stderr!r}, status {out.returncode}; "
                          f"want {want!r}")
    for f in failed:
        print(f"situations: {f}", file=sys.stderr)
    for i in incomplete:
        print(f"situations: cannot run here: {i}", file=sys.stderr)
    return 1 if failed else 77 if incomplete else 0


def host_close(fd):
    try:
        os.close(fd)
        return 0
    except OSError as e:
        return e.errno


if __name__ == "__main__":
    sys.exit(main())
