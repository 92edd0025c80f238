#!/usr/bin/env bash
# Builds one Debian package of wordcount from a built binary, bit for bit the
# same on every run of the same commit:
#   scripts/package.sh <debian arch> <binary> <strip tool> <version> <maintainer> <output .deb>
# CMake runs it (cmake/package.cmake); it needs only dpkg-deb, gzip and the
# strip of the binary's architecture.
#
# Reproducible by construction: every timestamp is SOURCE_DATE_EPOCH (taken
# from the last commit unless the caller sets it, from the changelog outside a
# checkout), owners are root through --root-owner-group, modes are set
# explicitly rather than left to the umask, gzip leaves out name and time,
# dpkg-deb sorts the members and compresses on one thread, and the stripped
# binary keeps no symbol or note that could carry a build path.
set -euo pipefail
if (($# != 6)); then
    echo "usage: $0 <debian arch> <binary> <strip tool> <version> <maintainer> <output .deb>" >&2
    exit 2
fi
arch=$1 binary=$2 strip=$3 version=$4 maintainer=$5 deb=$6
src=$(cd "$(dirname "$0")/.." && pwd)

# The changelog's newest entry names the version being released.
top=$(sed -n '1s/^wordcount (\([^)]*\)).*/\1/p' "$src/changelog")
if [[ $top != "$version" ]]; then
    echo "package: changelog's newest entry is '$top', the project's version is $version" >&2
    exit 1
fi

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if [[ $(git -C "$src" rev-parse --show-toplevel 2>/dev/null) == "$src" ]]; then
        SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
    else
        SOURCE_DATE_EPOCH=$(date -d "$(sed -n '0,/^ -- .*>  /s/^ -- .*>  //p' "$src/changelog")" +%s)
    fi
fi
export SOURCE_DATE_EPOCH

stage=$deb.stage
rm -rf "$stage"
doc=$stage/usr/share/doc/wordcount
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/man/man1" "$doc" "$stage/usr/share/lintian/overrides"

# Debian's way of stripping a program: no symbols, no .comment, no .note.
"$strip" --strip-all --remove-section=.comment --remove-section=.note -o "$stage/usr/bin/wordcount" "$binary"
gzip -9n <"$src/doc/wordcount.1" >"$stage/usr/share/man/man1/wordcount.1.gz"
gzip -9n <"$src/changelog" >"$doc/changelog.gz"
cp "$src/packaging/lintian-overrides" "$stage/usr/share/lintian/overrides/wordcount"

# Machine-readable copyright; the licence text is LICENSE's, as Debian wants
# it in a field: each line indented, empty lines as a full stop.
{
    cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: wordcount

Files: *
Copyright: 2026 the wordcount authors
License: Expat
Comment: The MIT licence; Debian's short name for this text is Expat.

License: Expat
EOF
    sed -n '/^Permission/,$p' "$src/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/wordcount"

# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one per directory, so that it does not depend on the file system.
kib=0
while read -r size; do
    kib=$((kib + (size + 1023) / 1024))
done < <(find "$stage/usr" -type f -printf '%s\n')
kib=$((kib + $(find "$stage/usr" -type d | wc -l)))

cat >"$stage/DEBIAN/control" <<EOF
Package: wordcount
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $kib
Section: utils
Priority: optional
Description: count the words in a text file
 wordcount asks for the name of a text file, reads the name as one line from
 standard input, counts the words in that file and prints the count. A word
 is a run of bytes other than tab, line feed, carriage return, space, colon,
 comma and full stop.
 .
 The program is a small static binary that carries its own runtime: it needs
 no C or C++ library and talks to the kernel directly.
EOF
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$stage" "$deb" >/dev/null
rm -rf "$stage"
