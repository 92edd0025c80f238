#!/usr/bin/env bash
# Builds the Debian packages of a configured build tree and checks each one:
# its metadata and contents, its binary's ELF machine and stripping, lintian
# (no error, no warning, only the documented override), and a run of its
# binary on a pseudo-terminal. The package for this machine's architecture is
# installed, run as /usr/bin/wordcount and removed again; every other one is
# extracted and its binary run under its emulator.
#   scripts/package_check.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

cmake --build "$build" --target deb
list=$build/packages.list
if [[ ! -s $list ]]; then
    echo "package_check: $list names no package" >&2
    exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
host=$(dpkg --print-architecture)
sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo=sudo
fi
work=$(mktemp -d)
installed=""
cleanup() {
    if [[ -n $installed ]]; then
        $sudo dpkg -r wordcount >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "package_check: $deb: $*" >&2
    exit 1
}

# Runs the given command line (the binary last) on a pseudo-terminal and
# demands the dialogue, the count and status 0.
run_sample() {
    WORDCOUNT_E2E_WRAPPER="${*:1:$#-1}" python3 - "${@: -1}" <<'PY'
import os, sys, tempfile
sys.path.insert(0, "tests/e2e")
from wordcount_harness import PROMPT, command, result_line, run_on_terminal
d = tempfile.mkdtemp()
with open(os.path.join(d, "sample.txt"), "wb") as f:
    f.write(b"These five words get counted.\n")
run = run_on_terminal(sys.argv[1], b"sample.txt\n", d)
want = PROMPT + result_line(b"sample.txt", 5)
if run.stdout != want or run.stderr != b"" or run.status != 0:
    sys.exit(f"{sys.argv[1]}: got {run!r}, want {want!r} and status 0")
print(" ".join(command(sys.argv[1])) + ": counted the sample on a terminal")
PY
}

while IFS=$'\t' read -r arch deb machine emulator; do
    echo "== $deb"
    dpkg-deb --info "$deb"
    for field in Package:wordcount "Version:$version" "Architecture:$arch"; do
        got=$(dpkg-deb --field "$deb" "${field%%:*}")
        [[ $got == "${field#*:}" ]] || fail "${field%%:*} is '$got', want '${field#*:}'"
    done
    if dpkg-deb --field "$deb" Depends | grep -q .; then
        fail "the package must not depend on anything"
    fi
    maintainer=$(dpkg-deb --field "$deb" Maintainer)
    if [[ $maintainer == *@wordcount.invalid* ]]; then
        echo "package_check: note: Maintainer is the placeholder '$maintainer'; configure with -DWORDCOUNT_MAINTAINER='Name <address>' for a release"
    fi

    dpkg-deb --contents "$deb" | tee "$work/contents"
    for path in usr/bin/wordcount usr/share/man/man1/wordcount.1.gz usr/share/doc/wordcount/copyright \
        usr/share/doc/wordcount/changelog.gz usr/share/lintian/overrides/wordcount; do
        grep -q " \./$path\$" "$work/contents" || fail "$path is missing"
    done

    root=$work/$arch
    dpkg-deb --extract "$deb" "$root"
    bin=$root/usr/bin/wordcount
    got=$(readelf -h "$bin" | sed -n 's/^ *Machine: *//p')
    [[ $got == "$machine" ]] || fail "the binary's ELF machine is '$got', want '$machine'"
    if readelf -S "$bin" | grep -q -E '\.(symtab|comment|note)'; then
        fail "the binary is not stripped"
    fi
    gzip -t "$root/usr/share/man/man1/wordcount.1.gz" "$root/usr/share/doc/wordcount/changelog.gz"
    grep -q '^License: Expat' "$root/usr/share/doc/wordcount/copyright" || fail "copyright names no licence"

    # lintian's list with the overrides shown, so that the log says what was
    # accepted and why. With overrides shown, lintian's status counts them too
    # (2), so the verdict comes from the tags: no error, no warning. Status 1
    # is lintian itself failing.
    status=0
    lintian --show-overrides --tag-display-limit 0 "$deb" >"$work/lintian" || status=$?
    cat "$work/lintian"
    ((status == 0 || status == 2)) || fail "lintian failed with status $status"
    if grep -q '^[EW]: ' "$work/lintian"; then
        fail "lintian found errors or warnings"
    fi

    if [[ $arch == "$host" ]]; then
        $sudo dpkg -i "$deb"
        installed=1
        run_sample /usr/bin/wordcount
        man --warnings -l /usr/share/man/man1/wordcount.1.gz >/dev/null
        $sudo dpkg -r wordcount >/dev/null
        installed=""
    else
        # shellcheck disable=SC2086 # the emulator may carry its own arguments
        run_sample $emulator "$bin"
    fi
done <"$list"
