#!/usr/bin/env bash
# Builds the Debian packages of a configured build tree and checks each one:
# its metadata and contents, its binary's ELF machine and stripping, the
# fields lintian does not hold (Installed-Size against the unpacked tree, the
# copyright file as strict deb822, the changelog's first entry against the
# version), lintian (no error, no warning, only the documented override), and
# a run of its binary on a pseudo-terminal. The package for this machine's
# architecture is installed, run as /usr/bin/wordcount and removed again;
# every other one is extracted and its binary run under its emulator.
#   scripts/package_check.sh <build dir>
#   scripts/package_check.sh --static <.deb> <debian arch> <ELF machine> <version>
#     every check of one package short of running it
#     (tests/checks/package_check_test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
static=""
declare -A tree
if [[ ${1:-} == --static ]]; then
    static=1
else
    build=${1:-build/ci}
    cmake --build "$build" --target deb
    read_manifest tree "$build"
    version=${tree[version]}
fi
host=$(dpkg --print-architecture)
work=$(mktemp -d)
installed=""
cleanup() {
    if [[ -n $installed ]]; then
        $as_root dpkg -r wordcount >/dev/null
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
    mkdir -p "$work/sample"
    python3 scripts/terminal_sample.py --exact "$work/sample" -- "$@"
}

# The fields of an unpacked package that lintian does not hold:
#   fields <root> <control folder>
fields() {
    python3 - "$1" "$2" <<'PY'
import gzip, math, os, re, sys
root, control = sys.argv[1:]
problems = []

def paragraphs(text):
    """Strict deb822: a paragraph ends at a line that is empty or holds only
    spaces and tabs; a field's empty line is written " ."."""
    found, current = [], []
    for number, line in enumerate(text.split("\n"), 1):
        if line.strip(" \t") == "":
            if line:
                problems.append(f"copyright line {number} holds only white space: a deb822 reader ends the "
                                f"paragraph there (an empty line inside a field is ' .')")
            if current:
                found.append(current)
            current = []
            continue
        if line[0] in " \t":
            if not current:
                problems.append(f"copyright line {number} continues a field, but starts a paragraph")
                continue
            current[-1][1].append(line[1:])
        else:
            m = re.match(r"([!-9;-~][!-9;-~]*):(.*)$", line)
            if not m:
                problems.append(f"copyright line {number} is neither a field nor its continuation: {line!r}")
                continue
            current.append((m.group(1), [m.group(2).strip()]))
    if current:
        found.append(current)
    return [dict((name, lines) for name, lines in p) for p in found]

with open(os.path.join(root, "usr/share/doc/wordcount/copyright")) as f:
    parts = paragraphs(f.read())
if not parts or "Format" not in parts[0]:
    problems.append("the copyright file's first paragraph has no Format field")
texts = {p["License"][0]: p["License"][1:] for p in parts[1:] if "License" in p and "Files" not in p}
for p in parts[1:]:
    if "Files" in p:
        for field in ("Copyright", "License"):
            if field not in p:
                problems.append(f"the copyright paragraph for {p['Files'][0]} has no {field} field")
        if "License" in p and not (p["License"][1:] or texts.get(p["License"][0])):
            problems.append(f"the licence {p['License'][0]} has no text in the copyright file")
    elif set(p) - {"License", "Comment"}:
        problems.append(f"a copyright paragraph that is neither Files nor License: {sorted(p)}")

# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one for every other entry.
kib = 0
for top, dirs, files in os.walk(root):
    kib += len(dirs)
    kib += sum(math.ceil(os.lstat(os.path.join(top, name)).st_size / 1024) for name in files)
with open(os.path.join(control, "control")) as f:
    control_fields = dict(re.findall(r"^([\w-]+): (.*)$", f.read(), re.M))
if control_fields.get("Installed-Size") != str(kib):
    problems.append(f"Installed-Size is {control_fields.get('Installed-Size')}, the unpacked tree takes {kib} KiB")

with gzip.open(os.path.join(root, "usr/share/doc/wordcount/changelog.gz"), "rt") as f:
    first = f.readline()
m = re.match(r"wordcount \(([^)]*)\) \w", first)
if not m or m.group(1) != control_fields.get("Version"):
    problems.append(f"the changelog's first entry is {first.strip()!r}, the version {control_fields.get('Version')}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
PY
}

# check <.deb> <debian arch> <ELF machine>: everything short of a run; the
# package unpacked to $work/<debian arch>.
check() {
    local arch=$2 machine=$3 got maintainer path status root bin problems
    deb=$1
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
    mkdir -p "$work/$arch.control"
    dpkg-deb --control "$deb" "$work/$arch.control"
    if ! problems=$(fields "$root" "$work/$arch.control"); then
        fail "$problems"
    fi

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
}

if [[ -n $static ]]; then
    version=$5
    check "$2" "$3" "$4"
    echo "package_check: $2 holds"
    exit 0
fi

packages=0
for name in $(list_of "${tree[arches]}"); do
    deb=${tree[$name.package]:-}
    [[ -n $deb ]] || continue
    packages=$((packages + 1))
    arch=${tree[$name.DEBIAN]} emulator=${tree[$name.runner]}
    check "$deb" "$arch" "${tree[$name.ELF_MACHINE]}"
    bin=$work/$arch/usr/bin/wordcount
    if [[ $arch == "$host" ]]; then
        $as_root dpkg -i "$deb"
        installed=1
        run_sample /usr/bin/wordcount
        man --warnings -l /usr/share/man/man1/wordcount.1.gz >/dev/null
        $as_root dpkg -r wordcount >/dev/null
        installed=""
    else
        # shellcheck disable=SC2086 # the emulator may carry its own arguments
        run_sample $emulator "$bin"
    fi
done
if ((packages == 0)); then
    echo "package_check: the manifest of $build names no package" >&2
    exit 1
fi
