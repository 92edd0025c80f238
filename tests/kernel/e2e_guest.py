"""The e2e scripts with every run made in a guest on a real kernel.

Each pass runs tests/e2e/test_wordcount.py and test_faults.py against the
cache of guest results (tests/e2e/guest_runs.py); the runs a pass asks for
and the cache lacks are made in one boot by the case runner, and the next
pass asks again. The verdict is the pass that asked for nothing new: the
scripts' own assertions on the guest's bytes, statuses and unread input.

    python3 e2e_guest.py --binary build/ci/wordcount --tree build/ci --runner build/ci/case_runner_x86_64 \\
        --source . --kernel amd64
"""

import argparse
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ["test_wordcount.py", "test_faults.py"]
# Where the binaries under test sit in the guest.
GUEST_BIN = "/e2e/bin/"
SKIP_RETURN_CODE = 77


class BootError(Exception):
    pass


def cpio(entries) -> bytes:
    """A newc archive of (path, mode, data, device) entries."""
    out = bytearray()

    def member(name: bytes, mode: int, data: bytes, rdev=(0, 0), ino=[0]):
        ino[0] += 1
        fields = [ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        out.extend(b"070701" + b"".join(b"%08x" % f for f in fields) + name + b"\0")
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for path, mode, data, rdev in entries:
        member(path.encode(), mode, data, rdev)
    member(b"TRAILER!!!", 0, b"")
    return bytes(out)


def decode_console(text: bytes) -> bytes:
    """The runner's blob from its checksummed hex lines, wherever the console
    put them; a line lost or damaged is an error, not a shorter result."""
    parts, end = {}, None
    for line in text.replace(b"\r", b"\n").split(b"\n"):
        m = re.search(rb"WCR (\d+) ([0-9a-f]+) ([0-9a-f]{8})$", line)
        if m:
            chunk = bytes.fromhex(m.group(2).decode())
            if zlib.crc32(chunk) != int(m.group(3), 16):
                raise BootError(f"result line {int(m.group(1))} was damaged on the console")
            parts[int(m.group(1))] = chunk
        m = re.search(rb"WCR-END (\d+) ([0-9a-f]{8})$", line)
        if m:
            end = (int(m.group(1)), int(m.group(2), 16))
    if end is None:
        raise BootError("the case runner's results never ended")
    if sorted(parts) != list(range(end[0])):
        raise BootError(f"result lines missing: {sorted(set(range(end[0])) - set(parts))[:10]}")
    blob = b"".join(parts[i] for i in range(end[0]))
    if zlib.crc32(blob) != end[1]:
        raise BootError("the results as a whole fail their check")
    return blob


def fields(blob: bytes) -> list:
    """name=<length>:<value> records, in order."""
    out, at = [], 0
    while at < len(blob):
        eq = blob.index(b"=", at)
        colon = blob.index(b":", eq)
        n = int(blob[eq + 1:colon])
        out.append((blob[at:eq].decode(), blob[colon + 1:colon + 1 + n]))
        at = colon + 1 + n
    return out


def parse_results(blob: bytes):
    header, runs = {}, {}
    for name, value in fields(blob):
        if name != "run":
            header[name] = value.decode().strip()
            continue
        rec = dict(fields(value))
        files, f = {}, fields_of_files(rec["files"])
        for fname, data in f:
            files[fname.hex()] = data.hex()
        runs[rec["id"].decode()] = {
            "status": int(rec["status"]), "stdout": rec["stdout"].hex(), "stderr": rec["stderr"].hex(),
            "pending": int(rec["pending"]), "consumed": int(rec["consumed"]), "files": files,
            "trace_state": rec["trace_state"].decode(), "trace": rec["trace"].hex()}
    return header, runs


def fields_of_files(blob: bytes) -> list:
    """<n>:<name><m>:<data> pairs."""
    out, at = [], 0
    while at < len(blob):
        colon = blob.index(b":", at)
        n = int(blob[at:colon])
        name = blob[colon + 1:colon + 1 + n]
        at = colon + 1 + n
        colon = blob.index(b":", at)
        m = int(blob[at:colon])
        out.append((name, blob[colon + 1:colon + 1 + m]))
        at = colon + 1 + m
    return out


class Kernel:
    """One kernel as the architectures' descriptions and scripts/kernels.sh
    give it, or as named on the command line."""

    def __init__(self, args):
        self.name = args.kernel
        if args.kernel_image:
            self.image, self.version, self.extra = args.kernel_image, "", args.qemu_extra.split()
            self.qemu, self.machine, self.cpu = args.qemu, args.machine, args.cpu
            self.console, self.append, self.memory = args.console, args.append, args.memory
            self.line = " ".join(f"{k}={urllib.parse.quote(v)}" for k, v in (
                ("name", self.name), ("image", self.image), ("release", ""), ("qemu_args", args.qemu_extra)))
            self.description = {"name": self.name, "qemu": self.qemu, "machine": self.machine, "cpu": self.cpu,
                                "console": self.console, "append": self.append, "reboot_to_end": "0"}
            return
        desc = subprocess.run(["cmake", "-DPRINT=kernels", "-P", os.path.join(args.source, "cmake/arches.cmake")],
                              capture_output=True, text=True, check=True).stdout
        found = [dict(kv.split("=", 1) for kv in line.split()) for line in desc.splitlines()
                 if line.startswith(f"name={self.name} ")]
        if not found:
            raise BootError(f"cmake/arches.cmake describes no kernel named {self.name}")
        d = self.description = {k: urllib.parse.unquote(v) for k, v in found[0].items()}
        self.qemu, self.machine, self.cpu, self.console = d["qemu"], d["machine"], d["cpu"], d["console"]
        self.append, self.memory = d.get("append", ""), args.memory
        got = subprocess.run(["bash", os.path.join(args.source, "scripts/kernels.sh"), self.name], capture_output=True,
                             text=True)
        if got.returncode != 0:
            raise BootError(f"scripts/kernels.sh {self.name}: {got.stderr.strip()[-400:]}")
        self.line = got.stdout.splitlines()[-1]
        brought = {k: urllib.parse.unquote(v) for k, v in (f.split("=", 1) for f in self.line.split() if "=" in f)}
        self.image, self.version, self.extra = brought["image"], brought["release"], brought["qemu_args"].split()


def boot(kernel: Kernel, runner: str, init: str, binaries: dict, plan: str, timeout: int, log_path: str) -> bytes:
    """One boot running the plan; the runner's stdout (its result lines).
    Through the guest runner (tests/kernel/guest.py and its /init) where
    both are there, else with the case runner as the guest's first process."""
    try:
        sys.path.insert(0, HERE)
        import guest
    except ImportError:
        guest = None
    if guest is not None and init:
        files = {"/init": init, "/e2e/case_runner": runner, "/e2e/plan": plan.encode()}
        files.update({f"/e2e/bin/{name}": path for name, path in binaries.items()})
        steps = [guest.Step("e2e", ["/e2e/case_runner", "/e2e/plan"], timeout_s=timeout, cwd="/")]
        try:
            result = guest.boot(kernel.line, files, steps, timeout, description=kernel.description,
                                log_path=log_path)["e2e"]
        except guest.GuestError as e:
            raise BootError(str(e))
        if result.status != 0:
            raise BootError(f"the case runner ended with {result.status}: {result.stderr[-400:]!r}")
        return result.stdout
    with open(runner, "rb") as f:
        entries = [("dev", 0o40755, b"", (0, 0)), ("dev/console", 0o20600, b"", (5, 1)), ("e2e", 0o40755, b"", (0, 0)),
                   ("e2e/bin", 0o40755, b"", (0, 0)), ("e2e/case_runner", 0o100755, f.read(), (0, 0)),
                   ("e2e/plan", 0o100644, plan.encode(), (0, 0)), ("tmp", 0o41777, b"", (0, 0))]
    for name, path in binaries.items():
        with open(path, "rb") as f:
            entries.append((f"e2e/bin/{name}", 0o100755, f.read(), (0, 0)))
    initrd = log_path + ".cpio.gz"
    with open(initrd, "wb") as f:
        f.write(gzip.compress(cpio(entries), 1))
    cmd = [kernel.qemu, "-m", kernel.memory, "-smp", "1", "-nographic", "-no-reboot", "-kernel", kernel.image,
           "-initrd", initrd, "-append",
           f"console={kernel.console} panic=-1 quiet loglevel=1 rdinit=/e2e/case_runner {kernel.append}".strip()]
    if kernel.machine:
        cmd[1:1] = ["-M", kernel.machine]
    if kernel.cpu:
        cmd[1:1] = ["-cpu", kernel.cpu]
    cmd += kernel.extra
    with open(log_path, "wb") as log:
        try:
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise BootError(f"the guest did not finish in {timeout} s; console: {tail(log_path)}")
    with open(log_path, "rb") as f:
        return f.read()


def tail(path: str) -> str:
    with open(path, "rb") as f:
        return f.read()[-1500:].decode("latin-1")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--tree", required=True, help="the tree whose manifest describes the binary")
    parser.add_argument("--runner", required=True, help="the case runner built for the binary's architecture")
    parser.add_argument("--init", default="", help="the guest runner's /init, built for the same architecture")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)))
    parser.add_argument("--kernel", required=True, help="a kernel named in cmake/arches.cmake")
    parser.add_argument("--passes", type=int, default=6)
    parser.add_argument("--boot-timeout", type=int, default=900)
    parser.add_argument("--work", help="keep the passes' folder here")
    # A kernel image at hand instead of the descriptions' (for trying a kernel out).
    parser.add_argument("--kernel-image")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--machine", default="")
    parser.add_argument("--cpu", default="")
    parser.add_argument("--console", default="ttyS0")
    parser.add_argument("--append", default="")
    parser.add_argument("--qemu-extra", default="")
    parser.add_argument("--memory", default="512M", help="the guest's memory, for qemu's -m")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    work = args.work or tempfile.mkdtemp(prefix="wordcount-kernel-e2e-")
    os.makedirs(work, exist_ok=True)
    results_path = os.path.join(work, "results.json")
    cache = {}
    if os.path.exists(results_path):
        with open(results_path) as f:
            cache = json.load(f)
    kernel = None
    env = dict(os.environ, WORDCOUNT_E2E_GUEST=work)
    for number in range(1, args.passes + 2):
        pending_path = os.path.join(work, "pending.jsonl")
        if os.path.exists(pending_path):
            os.unlink(pending_path)
        started = time.monotonic()
        outcomes = []
        for script in SCRIPTS:
            proc = subprocess.run([sys.executable, os.path.join(args.source, "tests/e2e", script), "--binary", binary,
                                   "--tree", os.path.abspath(args.tree)],
                                  env=env, capture_output=True, timeout=1200)
            outcomes.append((script, proc))
        pending = {}
        if os.path.exists(pending_path):
            with open(pending_path) as f:
                for line in f:
                    item = json.loads(line)
                    pending[item["key"]] = item
        print(f"pass {number}: scripts {time.monotonic() - started:.1f} s, {len(pending)} runs to make", flush=True)
        if not pending:
            status = 0
            for script, proc in outcomes:
                print(f"==== {script}: {proc.returncode}")
                sys.stdout.write(proc.stdout.decode(errors="replace"))
                sys.stdout.write(proc.stderr.decode(errors="replace"))
                if proc.returncode not in (0, SKIP_RETURN_CODE):
                    status = 1
                elif proc.returncode == SKIP_RETURN_CODE and status == 0:
                    status = SKIP_RETURN_CODE
            sys.exit(status)
        if number > args.passes:
            print(f"still {len(pending)} runs after {args.passes} boots: each pass asks for new ones", file=sys.stderr)
            sys.exit(1)
        if kernel is None:
            kernel = Kernel(args)
        binaries = {os.path.basename(item["binary"]): item["binary"] for item in pending.values()}
        plan = "".join(f"run {key} {(GUEST_BIN + os.path.basename(item['binary'])).encode().hex()}\n{item['plan']}"
                       for key, item in pending.items())
        started = time.monotonic()
        init = args.init and os.path.abspath(args.init)
        console = boot(kernel, os.path.abspath(args.runner), init, binaries, plan, args.boot_timeout,
                       os.path.join(work, f"console.{number}.log"))
        try:
            header, runs = parse_results(decode_console(console))
        except BootError as e:
            raise BootError(f"{e}; console: {tail(os.path.join(work, f'console.{number}.log'))}")
        missing = set(pending) - set(runs)
        if missing:
            raise BootError(f"the guest left {len(missing)} runs unanswered")
        print(f"boot {number}: kernel {header.get('kernel')} (page size {header.get('pagesize')}), {len(runs)} runs "
              f"in {time.monotonic() - started:.1f} s", flush=True)
        cache.update(runs)
        with open(os.path.join(work, "kernel.json"), "w") as f:
            json.dump(header, f)
        with open(results_path, "w") as f:
            json.dump(cache, f)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except BootError as e:
        print(f"e2e_guest: {e}", file=sys.stderr)
        sys.exit(1)
