#!/usr/bin/env bash
# Builds the product and its Debian packages twice from the same sources, in
# two fresh folders of different paths, one after the other, with a different
# umask and time zone, and demands byte-identical binaries and packages, and
# no trace of either folder in any binary. Prints the checksums.
#   scripts/repro_check.sh [extra cmake arguments...]
#   scripts/repro_check.sh --compare <build tree> <other build tree> [build path]
#     compares two trees built already (tests/checks/repro_check_test.sh).
# The sources are the checkout's tracked files as they stand (HEAD plus any
# uncommitted change); SOURCE_DATE_EPOCH is the last commit's time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

# compare <tree> <other tree> [text]: the freestanding programs of the two
# build trees, their packages and each package's members, by their names
# relative to the tree, must be the same bytes, and no binary may hold
# `text` (a build path). Prints each checksum, or DIFFERENT and the file.
compare() {
    local one=$1 two=$2 leak=${3:-} failed=0 names others name a b
    products() {
        (cd "$1" && for f in wordcount wordcount-*; do
            if [[ -f $f && $(head -c4 "$f") == $'\x7fELF' ]]; then echo "$f"; fi
        done
            ls ./*.deb)
    }
    mapfile -t names < <(products "$one")
    mapfile -t others < <(products "$two")
    if [[ ${names[*]} != "${others[*]}" ]]; then
        echo "repro_check: the builds made different products: ${names[*]} / ${others[*]}" >&2
        return 1
    fi
    if ((${#names[@]} == 0)); then
        echo "repro_check: the build made no product" >&2
        return 1
    fi
    for name in "${names[@]}"; do
        a=$(sha256sum <"$one/$name" | cut -d' ' -f1)
        b=$(sha256sum <"$two/$name" | cut -d' ' -f1)
        if [[ $a == "$b" ]]; then
            printf '%s  %s\n' "$a" "$name"
        else
            printf 'DIFFERENT  %s\n  %s  %s\n  %s  %s\n' "$name" "$a" "$one" "$b" "$two"
            failed=1
        fi
        if [[ $name == *.deb ]]; then
            members "$one/$name" "$two/$name" "$name" "$leak" || failed=1
        elif [[ -n $leak ]] && grep -q -a -F "$leak" "$one/$name" "$two/$name"; then
            echo "repro_check: $name holds a build path under $leak" >&2
            failed=1
        fi
    done
    return $failed
}

# members <deb> <other deb> <name> [text]: each member of the two packages,
# control files included, must be the same bytes, and none may hold `text`;
# names each one that does not hold.
members() {
    local dir failed=0 path
    dir=$(mktemp -d)
    for side in one two; do
        local deb=$1
        [[ $side == two ]] && deb=$2
        mkdir -p "$dir/$side/data" "$dir/$side/control"
        dpkg-deb --extract "$deb" "$dir/$side/data"
        dpkg-deb --control "$deb" "$dir/$side/control/DEBIAN"
    done
    while read -r path; do
        echo "DIFFERENT  $3: ${path#"$dir/one/"}"
        failed=1
    done < <(diff -rq "$dir/one" "$dir/two" | sed -n 's/^Files \(.*\) and .* differ$/\1/p; s/^Only in \(.*\): \(.*\)$/\1\/\2/p' |
        sed "s|^$dir/two/|$dir/one/|")
    if [[ -n ${4:-} ]] && grep -r -q -a -F "$4" "$dir/one/data" "$dir/two/data"; then
        echo "repro_check: $3 holds a build path under $4" >&2
        failed=1
    fi
    rm -rf "$dir"
    return $failed
}

if [[ ${1:-} == --compare ]]; then
    if compare "$2" "$3" "${4:-}"; then exit 0; fi
    echo "repro_check: the two builds differ" >&2
    exit 1
fi

rev=$(git stash create)
rev=${rev:-HEAD}
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
work=$(mktemp -d /tmp/wordcount-repro.XXXXXX)
trap 'rm -rf "$work"' EXIT

# build <folder> <umask> <time zone>
build() {
    local dir=$1
    mkdir -p "$dir/src"
    git archive "$rev" | tar -x -C "$dir/src"
    (
        umask "$2"
        export TZ=$3
        cmake -S "$dir/src" -B "$dir/src/build" -DWORDCOUNT_TESTS=OFF -DWORDCOUNT_WERROR=ON "${@:4}" >/dev/null
        cmake --build "$dir/src/build" -j "$jobs" --target deb >/dev/null
    )
}

first=$work/one
second=$work/second-build-elsewhere
build "$first" 022 UTC "$@"
sleep 1
build "$second" 002 Pacific/Kiritimati "$@"

failed=0
compare "$first/src/build" "$second/src/build" "$work" || failed=1
if ((failed)); then
    echo "repro_check: the two builds differ" >&2
    exit 1
fi
echo "repro_check: two builds of $(git rev-parse --short HEAD)$([[ $rev != HEAD ]] && echo ' with local changes') are identical"
