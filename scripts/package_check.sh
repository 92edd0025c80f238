#!/usr/bin/env bash
# Builds the Debian package from a configured build tree, installs it, runs
# the installed program on a pseudo-terminal and removes the package again.
#   scripts/package_check.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/wordcount_*_amd64.deb | head -n1)
dpkg-deb --info "$deb"
if dpkg-deb --field "$deb" Depends | grep -q .; then
    echo "package_check: the package must not depend on anything" >&2
    exit 1
fi
dpkg-deb --contents "$deb"

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo=sudo
fi
$sudo dpkg -i "$deb"
trap '$sudo dpkg -r wordcount >/dev/null' EXIT
python3 - <<'PY'
import os, sys, tempfile
sys.path.insert(0, "tests/e2e")
from wordcount_harness import PROMPT, result_line, run_on_terminal
d = tempfile.mkdtemp()
with open(os.path.join(d, "sample.txt"), "wb") as f:
    f.write(b"These five words get counted.\n")
run = run_on_terminal("/usr/bin/wordcount", b"sample.txt\n", d)
want = PROMPT + result_line(b"sample.txt", 5)
if run.stdout != want or run.stderr != b"" or run.status != 0:
    sys.exit(f"installed wordcount: got {run!r}, want {want!r} and status 0")
print("installed wordcount: counted the sample on a terminal")
PY
man --warnings -l /usr/share/man/man1/wordcount.1 >/dev/null
