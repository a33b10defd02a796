#!/usr/bin/env bash
# Runs cases of the Windows build under wine again and again, one case a process as CTest runs
# them, on a few processors only (a loaded machine), each with a time limit, and counts the runs
# whose case passed but whose process did not end: the exit hang. Bounded: RUNS runs in all.
#   scripts/wine-exit-runs.sh [-n RUNS] [-j PARALLEL] [-c CPUS] [-t SECONDS] BUILD_DIR PROGRAM...
# PROGRAM is a test program of BUILD_DIR/bin (without .exe); every case of each is run in turn.
# Exit status 0 when no run hung, 1 otherwise.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=3000 parallel=2 cpus=0,1 limit=60
while getopts n:j:c:t: option; do
    case $option in
        n) runs=$OPTARG ;;
        j) parallel=$OPTARG ;;
        c) cpus=$OPTARG ;;
        t) limit=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=$(cd "$1" && pwd)
shift
export QT_QPA_PLATFORM=offscreen
run_one() {
    env LC_ALL=ru_RU.UTF-8 timeout -k 5 "$limit" taskset -c "$cpus" "$here/wine-run.sh" --prefix="$build/wine" "$@"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/cases"
# The cases the Windows suite leaves out of each program (tests/windows_left_out.cmake).
left_out() {
    awk -v name="MIRAVEL_LEFT_OUT_ON_WINDOWS_$1" '
        $1 == "set(" name { on = 1; next }
        on { closing = sub(/\)$/, "", $1); printf "%s%s", (n++ ? ":" : "-"), $1; if (closing) on = 0 }
    ' "$here/../tests/windows_left_out.cmake"
}
for program in "$@"; do
    filter=$(left_out "$program")
    run_one "$build/bin/$program.exe" --gtest_list_tests ${filter:+--gtest_filter="$filter"} |
        tr -d '\r' | awk -v p="$program" '
        /^[^ ]/ { suite = $1 } /^  [^ ]/ { print p " " suite $1 }' >>"$work/cases"
done
cases=$(wc -l <"$work/cases")
[ "$cases" -gt 0 ] || { echo "no cases found"; exit 2; }
echo "$cases cases, $runs runs, $parallel at a time on processors $cpus, $limit s each"

# One run: its number, its case, and how it ended (passed, failed, hung after passing, hung).
export -f run_one
export build cpus limit here
seq 0 $((runs - 1)) | xargs -P "$parallel" -I{} bash -c '
    k={}
    line=$(sed -n "$((k % '"$cases"' + 1))p" "'"$work"'/cases")
    program=${line%% *} case=${line#* }
    start=$(date +%s%N)
    out=$(run_one "$build/bin/$program.exe" --gtest_filter="$case" 2>&1)
    status=$?
    milliseconds=$(( ($(date +%s%N) - start) / 1000000 ))
    # The case has ended (passed or skipped) once GoogleTest prints its summary.
    ended=no
    grep -q "^\[==========\] 1 test .* ran" <<<"$out" && ended=yes
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        [ $ended = yes ] && result=hung-after-passing || result=hung
    elif [ $status -eq 0 ] && [ $ended = yes ]; then
        result=passed
    else
        result=failed
    fi
    echo "$k $result $milliseconds $case (exit status $status)"
    [ $result = passed ] || printf "%s\n" "$out" | tail -n 15 >"'"$work"'/output-$k"
' >"$work/results"

awk '{ n[$2]++; t += $3; if ($3 > most) most = $3 }
     END { for (r in n) printf "%s: %d\n", r, n[r];
           printf "seconds a run: mean %.2f, longest %.2f\n", t / NR / 1000, most / 1000 }' "$work/results"
grep -E ' (hung|hung-after-passing|failed) ' "$work/results" | head -20 | while read -r k rest; do
    echo "== run $k: $rest"
    cat "$work/output-$k"
done
! grep -qE ' (hung|hung-after-passing) ' "$work/results"
