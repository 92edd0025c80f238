#!/bin/sh
# Checks that freestanding binaries are what the build promises: statically
# linked executables of the given class and machine, with no interpreter, no
# dynamic section, no undefined symbol, no constructors that nothing would run,
# and _start as the entry (the symbol checks need a symbol table).
#
#   check_elf.sh CLASS BYTE_ORDER MACHINE FILE_MACHINE BINARY...
#
# CLASS and MACHINE as readelf -h names them (ELF64, "AArch64"), BYTE_ORDER
# little or big, FILE_MACHINE as file(1) does ("ARM aarch64"): an
# architecture's entry in cmake/arches.cmake gives all four. `file` is consulted when it is
# installed; readelf and nm decide either way. Prints one line per binary;
# exits 1 when any check fails.

set -u

if [ $# -lt 5 ] || { [ "$1" != ELF64 ] && [ "$1" != ELF32 ]; } || { [ "$2" != little ] && [ "$2" != big ]; }; then
    echo "usage: $0 ELF64|ELF32 little|big MACHINE FILE_MACHINE BINARY..." >&2
    exit 2
fi
class=$1
order=$2
machine=$3
if [ "$order" = big ]; then
    file_class="ELF ${class#ELF}-bit MSB executable, $4"
else
    file_class="ELF ${class#ELF}-bit LSB executable, $4"
fi
shift 4

failures=0
complain() {
    echo "FAIL $binary: $1"
    failures=$((failures + 1))
}

for binary in "$@"; do
    before=$failures
    if [ ! -f "$binary" ]; then
        complain "no such file"
        continue
    fi
    header=$(readelf -hW "$binary" 2>&1) || { complain "readelf cannot read it: $header"; continue; }
    printf '%s\n' "$header" | grep -Eq "^ *Class: +$class\$" || complain "class is not $class"
    printf '%s\n' "$header" | grep -Eq "^ *Type: +EXEC " || complain "not a fixed-address executable (EXEC)"
    printf '%s\n' "$header" | grep -Eq "^ *Machine: +$machine\$" || complain "machine is not $machine"
    printf '%s\n' "$header" | grep -Eq "^ *Data: +2's complement, $order endian\$" || complain "byte order is not $order"

    segments=$(readelf -lW "$binary" 2>&1)
    printf '%s\n' "$segments" | grep -Eq "^ *INTERP " && complain "has a program interpreter"
    printf '%s\n' "$segments" | grep -Eq "^ *DYNAMIC " && complain "has a dynamic segment"
    readelf -dW "$binary" 2>&1 | grep -q "There is no dynamic section" || complain "has a dynamic section"

    # Nothing runs constructors in this runtime: a non-empty list would be a
    # global that silently stays zero.
    readelf -SW "$binary" | awk '
        $0 ~ /\] \.(init_array|preinit_array|ctors) / {
            for (i = 1; i <= NF; i++) if ($i ~ /^\.(init_array|preinit_array|ctors)$/) size = $(i + 4)
            if (size !~ /^0+$/) bad = 1
        }
        END { exit bad }' || complain "has constructors that nothing runs"

    # A stripped binary has no symbol table to look at; with no dynamic
    # section nothing could be resolved at run time either.
    if nm "$binary" >/dev/null 2>&1 && [ -n "$(nm "$binary" 2>/dev/null)" ]; then
        # The MIPS linker resolves __gnu_local_gp, the global pointer that
        # non-PIC abicalls code loads, to _gp in the code itself and leaves
        # the name undefined in the symbol table: it is no open reference.
        undefined=$(nm -u "$binary" | grep -v -x -E ' +U __gnu_local_gp')
        [ -n "$undefined" ] && complain "undefined symbols: $(printf '%s' "$undefined" | tr '\n' ' ')"

        entry=$(printf '%s\n' "$header" | awk '/Entry point address:/ { print $4 }')
        start=$(nm "$binary" | awk '$3 == "_start" { print $1 }')
        if [ -z "$start" ]; then
            complain "no _start symbol"
        elif [ "$((entry))" -ne "$((0x$start))" ]; then
            complain "entry $entry is not _start (0x$start)"
        fi
    else
        echo "note $binary: no symbol table, symbols not checked"
    fi

    if command -v file >/dev/null 2>&1; then
        kind=$(file -b "$binary")
        case "$kind" in
        "$file_class"*) ;;
        *) complain "file says: $kind" ;;
        esac
        case "$kind" in
        *"statically linked"*) ;;
        *) complain "file does not call it statically linked: $kind" ;;
        esac
    fi

    [ "$failures" -eq "$before" ] && echo "ok $binary: $class $machine, static, no interpreter, no undefined symbol"
done

[ "$failures" -eq 0 ]
