"""The e2e scripts with every run made in a guest on a real kernel.

Each pass runs tests/e2e/test_wordcount.py and test_faults.py against the
cache of guest results (tests/e2e/guest_runs.py); the runs a pass asks for
and the cache lacks are made in one boot by the case runner, and the next
pass asks again. The verdict is the pass that asked for nothing new: the
scripts' own assertions on the guest's bytes, statuses and unread input.

    python3 e2e_guest.py --binary build/ci/wordcount --tree build/ci \\
        --runner build/ci/tests/kernel/kernel_case_runner_x86_64 \\
        --init build/ci/tests/kernel/kernel_init_x86_64 --source . --kernel amd64
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ["test_wordcount.py", "test_faults.py"]
# Where the binaries under test sit in the guest.
GUEST_BIN = "/e2e/bin/"
SKIP_RETURN_CODE = 77

sys.path.insert(0, HERE)
import guest  # noqa: E402


class BootError(Exception):
    pass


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
    give it, or an image at hand described on the command line."""

    def __init__(self, args):
        self.name = args.kernel
        if args.kernel_image:
            self.line = " ".join(f"{k}={urllib.parse.quote(v)}" for k, v in (
                ("name", self.name), ("image", args.kernel_image), ("release", ""), ("qemu_args", args.qemu_extra)))
            self.description = {"name": self.name, "qemu": args.qemu, "machine": args.machine, "cpu": args.cpu,
                                "console": args.console, "append": args.append, "reboot_to_end": "0"}
            return
        descriptions = guest.kernel_descriptions()
        if self.name not in descriptions:
            raise BootError(f"cmake/arches.cmake describes no kernel named {self.name}")
        self.description = descriptions[self.name]
        try:
            self.line = guest.kernel_line(self.name)
        except guest.GuestError as e:
            raise BootError(str(e))


def boot(kernel: Kernel, runner: str, init: str, binaries: dict, plan: str, timeout: int, log_path: str) -> bytes:
    """One boot of the guest runner (guest.py and its /init) running the plan;
    the case runner's standard output, its records."""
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--tree", required=True, help="the tree whose manifest describes the binary")
    parser.add_argument("--runner", required=True, help="the case runner built for the binary's architecture")
    parser.add_argument("--init", required=True, help="the guest runner's /init, built for the same architecture")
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
        out = boot(kernel, os.path.abspath(args.runner), os.path.abspath(args.init), binaries, plan, args.boot_timeout,
                       os.path.join(work, f"console.{number}.log"))
        header, runs = parse_results(out)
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
