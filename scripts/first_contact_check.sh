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
. scripts/common.sh
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")

declare -A entry
read_arches entry
own_triplet="" foreign=()
for name in $(list_of "${entry[arches]}"); do
    if [[ ${entry[$name.PROCESSOR]} == "$(uname -m)" ]]; then
        own_triplet=${entry[$name.TRIPLET]}
    else
        foreign+=("${entry[$name.TRIPLET]}-g++" "${entry[$name.EMULATOR]}")
    fi
done

work=$(mktemp -d /tmp/wordcount-first-contact.XXXXXX)
trap 'rm -rf "$work"' EXIT
git clone -q --no-checkout "$(git rev-parse --path-format=absolute --git-common-dir)" "$work/wordcount"
git -C "$work/wordcount" checkout -q --detach "$commit"

map_root=()
if [[ $(id -u) -ne 0 ]]; then
    map_root=(--map-root-user)
fi
# shellcheck disable=SC2016 # expanded by the shell in the namespace
unshare --mount --propagation private "${map_root[@]}" bash -euo pipefail -c '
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
    python3 "$root/scripts/terminal_sample.py" --timeout 900 "$clone" -- "$clone/scripts/run.sh"
    echo "first contact: scripts/run.sh built and ran with the cross tools hidden"
' first-contact "$root" "$work/wordcount" "$own_triplet" "${foreign[@]}"
