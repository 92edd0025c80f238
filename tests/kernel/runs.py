"""The runs under a real kernel of one architecture: what its guest runs, and
how each step's result is judged.

    python3 runs.py boot --manifest <tree's guest_files.json> --kernel <name> --results <folder>
    python3 runs.py report --results <folder> --step <name>
    python3 runs.py steps --units core,mem,...

`boot` fetches the kernel through scripts/kernels.sh, boots it once with the
tree's programs and runs every step (guest.py), and writes each step's
result to the folder; it fails when the guest does. `report` prints one
step's output and fails exactly when that step failed in the guest; a unit
suite that skipped a test ends with 77, its skips in the output. `steps`
names the steps, for the build's test names.
"""

import argparse
import base64
import json
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import guest  # noqa: E402

PROMPT = b"Please enter name of file (max 80 chars):\n"
NOT_A_TERMINAL = b"\nError: Unknown error!\n"
# The text the product counts: every delimiter, a word of each kind the word
# rule names (apostrophe, hyphen, bytes from 128 up), no delimiter at its end.
NOTES = b"alpha beta,gamma.delta:don't\tstop-now\r\n\xc3\xa9t\xc3\xa9 \x0bvt; end"
PROBE_FIXTURE = b"one two\n"
# Typed on the terminal at once: the name and a line typed ahead, which the
# program must discard at its end, so that it does not reach the shell.
NAME_LINE, AHEAD = b"notes.txt\n", b"typed ahead\n"
TYPED = NAME_LINE + AHEAD


def count_words(text: bytes) -> int:
    return len([w for w in re.split(rb"[\t\n\r :,.]", text) if w])


def result_line(name: bytes, text: bytes) -> bytes:
    return b"File " + name + b" contains " + str(count_words(text)).encode() + b" words\n"


def plan(manifest: dict):
    """The files of the initramfs and the steps, from the tree's manifest."""
    suffix = manifest["suffix"]
    product = f"/bin/wordcount{suffix}"
    probe = f"/probes/probe_sys{suffix}"
    files = {
        "/init": manifest["init"],
        product: manifest["product"],
        probe: manifest["probe_sys"],
        "/work/notes.txt": NOTES,
        "/work/name": b"notes.txt\n",
        "/work/typed": TYPED,
        "/work/probe_sys_fixture/probe_sys.txt": PROBE_FIXTURE,
        "/work/situations.rows": manifest["situation_rows"].encode(),
        "/bin/situations": manifest["situations"],
    }
    steps = [guest.Step(f"wordcount.{mode}", [product], stdin_path="/work/typed" if mode == "pty" else "/work/name",
                        mode=mode)
             for mode in ("pipe", "file", "pty", "console")]
    # No emulator, and the probes where the guest holds them.
    unit_env = {"WORDCOUNT_TEST_EMULATOR": "", "WORDCOUNT_TEST_PROBE_PREFIX": "/probes/probe_"}
    for folder, path in sorted(manifest["units"].items()):
        files[f"/bin/unit_{folder}"] = path
        steps.append(guest.Step(f"unit.{folder}", [f"/bin/unit_{folder}"], env=unit_env, cwd="/tmp", timeout_s=900))
    steps += [
        guest.Step("probe_sys.start", [probe, "start", "one", "two words", "3"]),
        guest.Step("probe_sys.break", [probe, "break"]),
        guest.Step("probe_sys.file", [probe, "file"], cwd="/work/probe_sys_fixture"),
        guest.Step("probe_sys.situations", ["/bin/situations", "/work/situations.rows", probe], timeout_s=300),
    ]
    return files, steps


def step_names(units) -> list:
    """The steps' names for a tree whose unit suites are `units`, as the build
    names its tests after them."""
    manifest = {"suffix": "", "init": "", "product": "", "probe_sys": "", "situation_rows": "", "situations": "",
                "units": {u: "" for u in units}}
    return [s.name for s in plan(manifest)[1]]


def boot(args) -> int:
    with open(args.manifest) as f:
        manifest = json.load(f)
    shutil.rmtree(args.results, ignore_errors=True)
    os.makedirs(args.results)
    files, steps = plan(manifest)
    started = time.monotonic()
    try:
        line = guest.kernel_line(args.kernel)
        results = guest.boot(line, files, steps, timeout=args.timeout,
                             log_path=os.path.join(args.results, "console.log"))
    except guest.GuestError as e:
        print(f"runs: {e}", file=sys.stderr)
        return 1
    print(f"runs: kernel {guest.fields_of(line)['release']} ({args.kernel}) booted and ran {len(steps)} steps "
          f"in {time.monotonic() - started:.0f} s")
    for name, r in results.items():
        with open(os.path.join(args.results, f"{name}.json"), "w") as f:
            json.dump({"status": r.status, "timed_out": r.timed_out, "stdout": base64.b64encode(r.stdout).decode(),
                       "stderr": base64.b64encode(r.stderr).decode()}, f)
        print(f"runs: {name}: {'timed out' if r.timed_out else f'status {r.status}'}")
    return 0


# The product's dialogue in each mode: (stdout, stderr, status). On a
# pseudo-terminal the line discipline echoes what is typed and makes every
# line feed a carriage return and a line feed, and stderr is what was left
# unread on the terminal; on the console guest.py gives the line feeds back
# as they were written.
def expected_dialogue(mode: str):
    out = PROMPT + result_line(b"notes.txt", NOTES)
    if mode in ("pipe", "file"):
        return out, NOT_A_TERMINAL, 1
    if mode == "pty":
        return (PROMPT + NAME_LINE + result_line(b"notes.txt", NOTES)).replace(b"\n", b"\r\n"), b"", 0
    return out, b"", 0


def without_echo_ahead(out: bytes) -> bytes:
    """The terminal's output less the echo of the line typed ahead. The line
    discipline echoes it as it takes the line in, which on a loaded guest
    may come after the program's answer has begun; anywhere after the name's
    echo it is the same dialogue. None where it is nowhere after it: the line
    never reached the terminal, and what the program left unread would show
    nothing."""
    head, echo = (PROMPT + NAME_LINE).replace(b"\n", b"\r\n"), AHEAD.replace(b"\n", b"\r\n")
    at = out.find(echo, len(head)) if out.startswith(head) else -1
    return None if at < 0 else out[:at] + out[at + len(echo):]


def judge(step: str, r: dict) -> tuple:
    """(verdict 0, 1 or 77, what to say) of one step's result."""
    out, err, status = base64.b64decode(r["stdout"]), base64.b64decode(r["stderr"]), r["status"]
    if r["timed_out"]:
        return 1, "timed out in the guest"
    if step == "wordcount.pty":
        stripped = without_echo_ahead(out)
        if stripped is None:
            return 1, f"the line typed ahead was never echoed after the name: stdout {out!r}"
        out = stripped
    if step.startswith("wordcount."):
        want = expected_dialogue(step.split(".", 1)[1])
        if (out, err, status) != want:
            return 1, f"got stdout {out!r}, stderr {err!r}, status {status}; want {want[0]!r}, {want[1]!r}, {want[2]}"
        return 0, "the exact dialogue"
    if step.startswith("unit."):
        text = out.decode("utf-8", "replace")
        failed = re.findall(r"^\[  FAILED  \] (\S+\.\S+)", text, re.M)
        skipped = re.findall(r"^\[  SKIPPED \] (\S+\.\S+)", text, re.M)
        if status != 0 or failed:
            return 1, f"status {status}; failed: {', '.join(sorted(set(failed))) or 'none named'}"
        if skipped:
            return 77, f"skipped: {', '.join(sorted(set(skipped)))}"
        if not re.search(r"^\[  PASSED  \] \d+ tests?", text, re.M):
            return 1, "the suite did not say that it passed"
        return 0, "every test passed"
    if status != 0:
        return 1, f"status {status}"
    return 0, "status 0"


def report(args) -> int:
    path = os.path.join(args.results, f"{args.step}.json")
    if not os.path.exists(path):
        print(f"runs: no result for {args.step} in {args.results}: the boot did not run it", file=sys.stderr)
        return 1
    with open(path) as f:
        r = json.load(f)
    sys.stdout.write(base64.b64decode(r["stdout"]).decode("utf-8", "replace"))
    sys.stdout.write(base64.b64decode(r["stderr"]).decode("utf-8", "replace"))
    verdict, said = judge(args.step, r)
    print(f"\nruns: {args.step}: {said}", file=sys.stderr if verdict else sys.stdout)
    return verdict


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("boot")
    b.add_argument("--manifest", required=True)
    b.add_argument("--kernel", required=True)
    b.add_argument("--results", required=True)
    b.add_argument("--timeout", type=float, default=1500)
    n = sub.add_parser("steps")
    n.add_argument("--units", required=True, help="the unit suites' folders, comma-separated")
    r = sub.add_parser("report")
    r.add_argument("--results", required=True)
    r.add_argument("--step", required=True)
    args = parser.parse_args()
    if args.command == "steps":
        print("\n".join(step_names(args.units.split(","))))
        return 0
    return boot(args) if args.command == "boot" else report(args)


if __name__ == "__main__":
    sys.exit(main())
