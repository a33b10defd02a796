#!/bin/bash
# completion_test.sh COMPLETION_FILE: what bash offers after each command line, as Tab would.
# Exit 0 passed, 1 failed.
set -uo pipefail
export LC_ALL=C.UTF-8
# shellcheck source=/dev/null
source "$1" || { echo "FAIL: $1 does not load" >&2; exit 1; }
complete -p miravel-measure >/dev/null || { echo "FAIL: no completion for miravel-measure" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub 'with space'
touch -- a.JPG b.txt c.gif.txt d.jpeg e.Bmp -x.gif 'with space/f.gif' list.txt

failures=0
# offered EXPECTED WORD...: the words typed so far, the last one being completed, with "="
# split off as bash's word breaks split it.
offered() {
    local expected=$1
    shift
    COMP_WORDS=(miravel-measure "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _miravel_measure 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$expected" ]; then
        echo "FAIL: after '$*' expected '$expected', got '$got'" >&2
        failures=$((failures + 1))
    fi
}

offered "csv json none text" -f ''
offered "csv" --format = c
offered "csv" --format=c
offered "--files-from --format" --f
offered "--no-progress --null" --n
offered "-r" -r
offered "-x.gif a.JPG d.jpeg e.Bmp sub with space" ''
offered "with space/f.gif" 'with space/'
# After "--" a name beginning with "-" is a path, not an option.
offered "-x.gif" -- -
offered "list.txt" --files-from l
# The report's page may be any file, not only a picture.
offered "b.txt" --report b
offered "--recursive --report" --re
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
