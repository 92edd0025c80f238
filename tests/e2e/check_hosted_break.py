"""Checks the premise of the hosted program: between start-up and exit only
the heap moves the program break. Under strace, every brk call after the C
library's start-up queries belongs to the heap: its query, its 16 KiB region,
and the move back to the region's base at shutdown.

    python3 check_hosted_break.py --binary build/sanitize/tests/e2e/wordcount-hosted
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
args = parser.parse_args()

with tempfile.TemporaryDirectory() as d:
    with open(os.path.join(d, "notes.txt"), "wb") as f:
        f.write(b"one two\n")
    log = os.path.join(d, "trace.log")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=brk", "-o", log, os.path.abspath(args.binary)],
                   input=b"notes.txt\n", cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(log) as f:
        calls = [m.groups() for m in (re.search(r"brk\((\w+)\)\s+= (\w+)", line) for line in f) if m]

# Queries move nothing: the C library's at start-up, then the heap's own.
start = calls[0][1]
queries = 0
while calls and calls[0] == ("NULL", start):
    calls.pop(0)
    queries += 1
base = int(start, 16)
want = [(hex(base + 16384), hex(base + 16384)), (hex(base), hex(base))]
if queries == 0 or calls != want:
    sys.exit(f"brk calls after {queries} queries: {calls}, want the heap's region and its release: {want}")
print(f"hosted program: {queries} queries, then only the heap moves the program break: {calls}")
