#!/usr/bin/env bash
# scripts/package_check.sh held to packages made here from a built program:
# the package as scripts/package.sh makes it must hold, and each fixture made
# from it with one fault must be refused, for that fault.
#   tests/checks/package_check_test.sh <program> <its strip> <debian arch> <ELF machine>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../..
binary=$1 strip=$2 arch=$3 machine=$4
version=$(sed -n '1s/^wordcount (\([^)]*\)).*/\1/p' "$src/changelog")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1700000000

"$src/scripts/package.sh" "$arch" "$binary" "$strip" "$version" "the wordcount authors <a@wordcount.invalid>" \
    "$work/good.deb"

# fixture <name> <edit, run in the unpacked package>: the good package with
# one fault, its md5sums made anew so that only the fault is wrong.
fixture() {
    local dir=$work/$1
    dpkg-deb -R "$work/good.deb" "$dir"
    (cd "$dir" && eval "$2")
    (cd "$dir" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$dir/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -Zxz --build "$dir" "$work/$1.deb" >/dev/null
}
doc=usr/share/doc/wordcount
fixture blank_licence_lines "sed -i 's/^ \\.\$/ /' $doc/copyright"
fixture installed_size "sed -i 's/^Installed-Size: \\([0-9]*\\)/Installed-Size: 1\\1/' DEBIAN/control"
fixture changelog_version "gzip -dc $doc/changelog.gz | sed '1s/($version)/(0.0.1)/' | gzip -9n >c && mv c $doc/changelog.gz"
# lintian flags a gzip time later than the changelog's newest entry.
man=usr/share/man/man1/wordcount.1.gz
fixture timestamped_gzip "gzip -dc $man >wordcount.1 && touch -d @1900000000 wordcount.1 && gzip -9 wordcount.1 &&
    mv wordcount.1.gz $man"

failed=0
# expect <package> <status> <text the refusal must hold>
expect() {
    local status=0
    "$src/scripts/package_check.sh" --static "$work/$1.deb" "$arch" "$machine" "$version" >"$work/$1.out" 2>&1 ||
        status=$?
    if [[ $status != "$2" ]] || ! grep -q -F -- "$3" "$work/$1.out"; then
        echo "package_check_test: $1: status $status, want $2 with '$3':" >&2
        tail -n 20 "$work/$1.out" | sed 's/^/  /' >&2
        failed=1
    else
        echo "package_check_test: $1: status $status: $3"
    fi
}
expect good 0 "holds"
expect blank_licence_lines 1 "holds only white space"
expect installed_size 1 "Installed-Size is"
expect changelog_version 1 "the changelog's first entry is"
expect timestamped_gzip 1 "lintian found errors or warnings"
exit $failed
