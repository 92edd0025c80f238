#!/usr/bin/env bash
# Builds the product and its Debian packages twice from the same sources, in
# two fresh folders of different paths, one after the other, with a different
# umask and time zone, and demands byte-identical binaries and packages, and
# no trace of either folder in any binary. Prints the checksums.
#   scripts/repro_check.sh [extra cmake arguments...]
# The sources are the checkout's tracked files as they stand (HEAD plus any
# uncommitted change); SOURCE_DATE_EPOCH is the last commit's time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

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

# The freestanding programs of the build tree, the packages, and each
# package's binary, by their names relative to the build tree.
products() {
    local b=$1/src/build
    (cd "$b" && for f in wordcount wordcount-*; do
        if [[ -f $f && $(head -c4 "$f") == $'\x7fELF' ]]; then echo "$f"; fi
    done
        ls ./*.deb)
}
mapfile -t names < <(products "$first")
mapfile -t others < <(products "$second")
if [[ ${names[*]} != "${others[*]}" ]]; then
    echo "repro_check: the builds made different products: ${names[*]} / ${others[*]}" >&2
    exit 1
fi
if ((${#names[@]} == 0)); then
    echo "repro_check: the build made no product" >&2
    exit 1
fi

failed=0
for dir in "$first" "$second"; do
    for deb in "$dir"/src/build/*.deb; do
        dpkg-deb --extract "$deb" "$deb.root"
        cp "$deb.root/usr/bin/wordcount" "$deb.bin"
    done
done
for name in "${names[@]}"; do
    list=("$name")
    [[ $name == *.deb ]] && list+=("$name.bin")
    for n in "${list[@]}"; do
        a=$(sha256sum <"$first/src/build/$n" | cut -d' ' -f1)
        b=$(sha256sum <"$second/src/build/$n" | cut -d' ' -f1)
        if [[ $a == "$b" ]]; then
            printf '%s  %s\n' "$a" "$n"
        else
            printf 'DIFFERENT  %s\n  %s  %s\n  %s  %s\n' "$n" "$a" "$first" "$b" "$second"
            failed=1
        fi
        if [[ $n != *.deb ]] && grep -q -a -F "$work" "$first/src/build/$n" "$second/src/build/$n"; then
            echo "repro_check: $n holds a build path under $work" >&2
            failed=1
        fi
    done
done
if ((failed)); then
    echo "repro_check: the two builds differ" >&2
    exit 1
fi
echo "repro_check: two builds of $(git rev-parse --short HEAD)$([[ $rev != HEAD ]] && echo ' with local changes') are identical"
