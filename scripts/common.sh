# shellcheck shell=bash
# shellcheck disable=SC2034 # as_root and read_fields' array are the caller's
# What the scripts share; each sources it (`. "$(dirname "$0")/common.sh"`).
# The build reaches a script in one form: `<key>=<value>` lines, a list with
# CMake's `;` between its items, both from `cmake -P cmake/arches.cmake`
# (every field of every architecture's entry, before any tree exists) and
# from a configured tree's manifest.txt (cmake/manifest.cmake).

# has <program>: an executable of that name is in PATH (command -v alone
# also names a file that may not be run).
has() {
    [[ -x $(command -v "$1") ]]
}

# The prefix that runs a command as root: none for root, else sudo.
as_root=""
if [[ $(id -u) -ne 0 ]]; then
    as_root=sudo
fi

# read_fields <array>: the `<key>=<value>` lines on standard input into the
# associative array of that name (declare -A first).
read_fields() {
    local -n into=$1
    local line
    while IFS= read -r line; do
        [[ $line == *=* ]] && into[${line%%=*}]=${line#*=}
    done
}

# read_arches <array>: every architecture's entry, as `cmake -P
# cmake/arches.cmake` prints it: <array>[arches] the names, then
# <array>[<name>.<FIELD>].
read_arches() {
    read_fields "$1" < <(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/arches.cmake")
}

# read_manifest <array> <tree>: a configured tree's manifest.txt.
read_manifest() {
    if [[ ! -f $2/manifest.txt ]]; then
        echo "${0##*/}: $2 has no manifest.txt; configure it first" >&2
        exit 1
    fi
    read_fields "$1" <"$2/manifest.txt"
}

# list_of <value>: the items of a list value, one a line.
list_of() {
    [[ -z $1 ]] || tr ';' '\n' <<<"$1"
}
