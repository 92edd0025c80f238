#!/usr/bin/env bash
# scripts/repro_check.sh held to trees made here: two copies of one tree must
# be reported identical; a copy that differs by one byte in one binary, in
# one package member, or that holds its build path, must be reported
# different, naming the file.
#   tests/checks/repro_check_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/repro_check.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1700000000

# tree <folder> <copyright text>: a program, a foreign program and a package
# holding the program and a copyright file.
tree() {
    local dir=$1 stage=$1.stage
    mkdir -p "$dir" "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/doc/wordcount"
    printf '\177ELF\002\001\001 x86-64 program\n' >"$dir/wordcount"
    printf '\177ELF\001\001\001 arm program\n' >"$dir/wordcount-arm"
    cp "$dir/wordcount" "$stage/usr/bin/wordcount"
    printf '%s\n' "$2" >"$stage/usr/share/doc/wordcount/copyright"
    printf 'Package: wordcount\nVersion: 1.0.0\nArchitecture: amd64\nMaintainer: a <a@b.invalid>\nDescription: d\n' \
        >"$stage/DEBIAN/control"
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$dir/wordcount_1.0.0_amd64.deb" >/dev/null
}

failed=0
# expect <label> <status> <text the report must name, or ""> <tree> <other tree> [build path]
expect() {
    local label=$1 want=$2 named=$3 status=0
    "$check" --compare "${@:4}" >"$work/out" 2>&1 || status=$?
    if [[ $status != "$want" ]] || { [[ -n $named ]] && ! grep -q -F "$named" "$work/out"; }; then
        echo "repro_check_test: $label: status $status, want $want${named:+, naming $named}:" >&2
        sed 's/^/  /' "$work/out" >&2
        failed=1
    else
        echo "repro_check_test: $label: status $status${named:+, names $named}"
    fi
}

tree "$work/a" "Copyright: the authors"
cp -a "$work/a" "$work/same"
expect "two copies of one tree" 0 "" "$work/a" "$work/same"

cp -a "$work/a" "$work/binary"
printf 'X' | dd of="$work/binary/wordcount-arm" bs=1 seek=9 conv=notrunc status=none
expect "one byte of one binary" 1 "DIFFERENT  wordcount-arm" "$work/a" "$work/binary"

tree "$work/member" "Copyright: the authorz"
expect "one byte of one package member" 1 "wordcount_1.0.0_amd64.deb: data/usr/share/doc/wordcount/copyright" \
    "$work/a" "$work/member"

cp -a "$work/a" "$work/leak"
printf 'built in %s\n' "$work/leak" >>"$work/leak/wordcount-arm"
expect "a build path in a binary" 1 "wordcount-arm holds a build path" "$work/leak" "$work/leak" "$work"
exit $failed
