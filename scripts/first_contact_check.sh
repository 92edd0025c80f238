#!/usr/bin/env bash
# The README's first command on a machine that has nothing but its own
# compiler and CMake: in a clean clone of a commit (HEAD unless given),
# scripts/run.sh is started on a pseudo-terminal, a file name is typed into
# it, and the count line and status 0 are demanded.
#   scripts/first_contact_check.sh [commit]
# Everything else is hidden in a private mount namespace: every cross
# compiler and cross binutils program (<triplet>-* of any triplet but this
# machine's own), every emulator (qemu-*) and the GoogleTest sources, each
# covered by a non-executable file or an empty folder. Hiding them from PATH
# would not do: CMake's find_program searches the system folders too. The
# mounts vanish with the namespace; nothing changes outside. Needs root, or
# user namespaces for --map-root-user.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")

own_triplet="" foreign=()
while IFS=$'\t' read -r name triplet processor emulator native_on suffix; do
    if [[ $processor == "$(uname -m)" ]]; then
        own_triplet=$triplet
    else
        foreign+=("$triplet-g++" "$emulator")
    fi
done < <(cmake -P cmake/arches.cmake)

work=$(mktemp -d /tmp/wordcount-first-contact.XXXXXX)
trap 'rm -rf "$work"' EXIT
git clone -q --no-checkout "$(git rev-parse --path-format=absolute --git-common-dir)" "$work/wordcount"
git -C "$work/wordcount" checkout -q --detach "$commit"
printf 'These five words get counted.\n' >"$work/wordcount/notes.txt"

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(--map-root-user)
fi
# shellcheck disable=SC2016 # expanded by the shell in the namespace
unshare --mount --propagation private "${as_root[@]}" bash -euo pipefail -c '
    root=$1 clone=$2 own_triplet=$3
    shift 3
    for tool in /usr/bin/* /usr/local/bin/*; do
        case ${tool##*/} in
        "$own_triplet"-*) ;;
        *-linux-gnu*-* | qemu-*) mount --bind /dev/null "$tool" ;;
        esac
    done
    if [[ -d /usr/src/googletest ]]; then
        mount -t tmpfs none /usr/src/googletest
    fi
    # The check means nothing if a foreign tool is still in reach.
    for tool in "$@"; do
        if [[ -x $(command -v "$tool") ]]; then
            echo "first contact: $tool is not hidden" >&2
            exit 1
        fi
    done
    cd "$clone"
    python3 - "$root" "$clone/scripts/run.sh" <<"PY"
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from wordcount_harness import result_line, run_on_terminal
run = run_on_terminal(sys.argv[2], b"notes.txt\n", os.getcwd(), timeout=900)
want = result_line(b"notes.txt", 5)
if run.status != 0 or want not in run.stdout.replace(b"\r\n", b"\n"):
    sys.stderr.buffer.write(b"first contact: scripts/run.sh on a terminal gave status %d:\n" % run.status
                            + run.stdout + run.stderr)
    sys.exit(1)
print("first contact: scripts/run.sh built and ran with the cross tools hidden: " + want.decode().strip())
PY
' first-contact "$root" "$work/wordcount" "$own_triplet" "${foreign[@]}"
