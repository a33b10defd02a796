#!/usr/bin/env bash
# miravel-measure gives, for the shared image corpus, exactly the CSV kept in the project, which
# the Linux program wrote: on Linux this shows the file is still the program's answer, and the
# Windows build (under wine) must give the same to the last digit and message.
#   corpus_csv_test.sh EXPECTED.csv CORPUS PROGRAM [EMULATOR...]
#   corpus_csv_test.sh --write EXPECTED.csv CORPUS PROGRAM    (writes the file anew)
# Exit 77 (skipped) without the corpus.
set -euo pipefail
write=
if [ "${1:-}" = --write ]; then write=1; shift; fi
expected=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$2
program=$3
shift 3
[ -d "$corpus/good" ] || { echo "no image corpus at $corpus"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Paths relative to the corpus, so that they read alike wherever it lies and on either system.
# Files that cannot be measured are rows too (with their error), so the status is 1.
status=0
(cd "$corpus" && "$@" "$program" --format csv --no-progress good questionable bad) \
    >"$work/measured.csv" 2>"$work/errors.txt" || status=$?
if [ $status -ne 1 ]; then
    echo "miravel-measure ended with $status, not 1 (some files of the corpus are bad):"
    head -20 "$work/errors.txt"
    exit 1
fi
if [ -n "$write" ]; then
    cp "$work/measured.csv" "$expected"
    echo "wrote $expected: $(($(wc -l <"$expected") - 1)) rows"
    exit 0
fi
if ! diff -u "$expected" "$work/measured.csv" >"$work/diff.txt"; then
    echo "the CSV differs from $expected (the Linux program's; a changed corpus is written anew"
    echo "with --write by the Linux build):"
    head -40 "$work/diff.txt"
    exit 1
fi
echo "same CSV: $(($(wc -l <"$expected") - 1)) rows"
