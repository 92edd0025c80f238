"""Types a sample's name into a program on a pseudo-terminal and demands its
count line and status 0: the check that scripts/first_contact_check.sh and
scripts/package_check.sh make of what they built.

    python3 scripts/terminal_sample.py [--exact] [--timeout S] <folder> -- <command...>

The sample, five words, is written to <folder>, where the command runs (a
path in it that names a file from here, such as a program or the emulator
before it, is kept to that file).
--exact demands the whole dialogue, prompt and count, and nothing on
standard error; without it the count line anywhere in the output will do (a
script that builds first may print before the program starts)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
import wordcount_harness as harness  # noqa: E402

SAMPLE, WORDS = b"sample.txt", 5


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exact", action="store_true")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("folder")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    with open(os.path.join(os.fsencode(args.folder), SAMPLE), "wb") as f:
        f.write(b"These five words get counted.\n")
    words = [os.path.abspath(w) if os.sep in w and os.path.exists(w) else w for w in args.command]
    # The harness starts its wrapper's words before the program's.
    harness.WRAPPER[:] = words[:-1]
    # A command that builds first needs longer than one of the harness's cases.
    harness.CASE_SECONDS = args.timeout
    program = words[-1]
    run = harness.run_on_terminal(program, SAMPLE + b"\n", args.folder)
    count = harness.result_line(SAMPLE, WORDS)
    if args.exact:
        held = run.stdout == harness.PROMPT + count and run.stderr == b""
    else:
        held = count in run.stdout.replace(b"\r\n", b"\n")
    if not held or run.status != 0:
        sys.stderr.buffer.write(b"%s on a terminal gave status %d:\n" % (" ".join(args.command).encode(), run.status)
                                + run.stdout + run.stderr)
        sys.exit(1)
    print(" ".join(harness.command(program)) + ": counted the sample on a terminal: " + count.decode().strip())


if __name__ == "__main__":
    main()
