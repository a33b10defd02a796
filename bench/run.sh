#!/usr/bin/env bash
# Whole-process speed of miravel-measure against the JPEG decoder alone and the installed peers,
# on photo-like JPEGs it makes itself, every tool of a table timed in alternating rounds:
#   1. one picture of each size: the decoding floors (libjpeg-turbo from memory into 16 rows,
#      and into a fresh full frame), djpeg, miravel-measure (default jobs, --jobs 1, and on the
#      baseline kernels), vips avg and stats, Pillow ImageStat, ImageMagick; peak memory;
#   2. a batch of 12 MP JPEGs against the all-cores and one-core decoding floors, the peers
#      with as many processes as processors, and --jobs scaling;
#   3. small pictures (1 and 6 MP), start-up and the libraries loaded; a 24 MP BMP;
#   4. the GIF row, from bench/gif.sh;
#   5. one 24 MP picture beside as many busy processes as processors, and beside half as many
#      (default jobs, --jobs 1);
#   6. two folders of 12 MP photos, camera-like and smooth (which decode in about two thirds of
#      the time), with the default jobs and each --jobs, against the decoding floors.
# Prints medians and ratios; a row with a target says whether it is met, and by how much not.
#
#   bench/run.sh [--preset NAME | --bin FOLDER] [--rounds N] [--sizes "12 24 48 96 200"]
#                [--batch N] [--smooth N] [--quick]
#                [--only one|busy|batch|small|gif|folders|targets]
#
# --quick: 12 and 24 MP, 3 rounds, a batch of 30, no GIF (a smoke run of a few minutes).
# --only targets: just the rows with targets (busy machine, small pictures, both folders).
# The images are cached in $MIRAVEL_BENCH_CACHE (default: $TMPDIR/miravel-bench).

set -euo pipefail

# The decoder, the peers and the image maker come from Debian packages.
bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh" debian-packages-bench.txt

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=release
bin=
rounds=7
sizes="12 24 48 96 200"
batch=120
smooth=200
only=
quick=0
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --bin) bin=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --batch) batch=$2; shift 2 ;;
        --smooth) smooth=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        --quick) quick=1; rounds=3; sizes="12 24"; batch=30; smooth=45; shift ;;
        -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$bin" ] || bin=$root/build/$preset/bin
measure=$bin/miravel-measure
floor_tool=$bin/miravel_decode_floor
for f in "$measure" "$floor_tool"; do
    if [ ! -x "$f" ]; then
        echo "run.sh: $f not found; build it first (cmake --build --preset $preset)" >&2
        exit 2
    fi
done
command -v djpeg >/dev/null || { echo "run.sh: djpeg missing (libjpeg-turbo-progs)" >&2; exit 2; }

# Debian's interpreter, where python3-pil lives (a python3 earlier on PATH may lack it).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
have_pil=0
"$py" -c "import PIL" 2>/dev/null && have_pil=1
have_vips=0
command -v vips >/dev/null && have_vips=1
# ImageMagick's own identify, not a stand-in of the same name.
magick_identify=
for c in /usr/bin/identify-im6.q16 /usr/bin/identify; do
    if [ -x "$c" ] && "$c" -version 2>/dev/null | grep -q ImageMagick; then magick_identify=$c; break; fi
done
processors=$(nproc)

cache=${MIRAVEL_BENCH_CACHE:-${TMPDIR:-/tmp}/miravel-bench}
mkdir -p "$cache"
scratch=$(mktemp -d)
busy_pids=()
trap 'rm -rf "$scratch"; [ ${#busy_pids[@]} -eq 0 ] || kill "${busy_pids[@]}" 2>/dev/null' EXIT

# Width and height of a 4:3 frame of the given megapixels.
frame() {
    case "$1" in
        12) echo "4000 3000" ;;
        24) echo "5656 4242" ;;
        48) echo "8000 6000" ;;
        *) local w; w=$("$py" -c "import math; print(int(math.sqrt($1e6*4/3)))"); echo "$w $((w * 3 / 4))" ;;
    esac
}

make_image() {  # path megapixels seed [smooth]
    [ -s "$1" ] && return 0
    [ "$have_pil" = 1 ] || { echo "run.sh: need python3-pil to make the test images" >&2; exit 2; }
    # shellcheck disable=SC2046
    "$py" "$here/make_photo.py" "$1.tmp" $(frame "$2") "$3" ${4:-}
    mv "$1.tmp" "$1"
}

now() { date +%s.%N; }

# --- The tools, each one command on the files that follow -------------------------------------
t_floor_rows() { "$floor_tool" rows 1 "$@"; }
t_floor_fresh() { "$floor_tool" fresh 1 "$@"; }
t_djpeg() { djpeg -outfile /dev/null "$1"; }
t_measure() { "$measure" --no-progress "$@"; }
t_measure_1() { "$measure" --no-progress --jobs 1 "$@"; }
t_measure_baseline() { MIRAVEL_KERNELS=baseline "$measure" --no-progress --jobs 1 "$@"; }
t_vips_avg() { vips avg "$1"; }
t_vips_stats() { vips stats "$1" "$scratch/stats.mat"; }
# Pillow refuses pictures above 179 MP as possible decompression bombs unless told otherwise.
t_pillow() {
    "$py" -c 'import sys
from PIL import Image, ImageStat
Image.MAX_IMAGE_PIXELS = None
s = ImageStat.Stat(Image.open(sys.argv[1]).convert("RGB"))
print(s.mean, s.stddev)' "$1"
}
t_magick() { "$magick_identify" -verbose "$1"; }
t_version() { "$measure" --version; }
# Batches: all cores, one picture per process or worker at a time.
t_b_floor() { printf '%s\0' "$@" | xargs -0 -P "$processors" -n 1 djpeg -outfile /dev/null; }
t_b_floor_1() { printf '%s\0' "$@" | xargs -0 -n 1 djpeg -outfile /dev/null; }
t_b_reused() { "$floor_tool" reused "$processors" "$@"; }
t_b_fresh() { "$floor_tool" fresh "$processors" "$@"; }
# The folder itself, as a user would give it.
t_b_measure() { "$measure" --no-progress "$batch_folder"; }
t_b_measure_1() { "$measure" --no-progress --jobs 1 "$batch_folder"; }
t_b_pillow() {
    "$py" -c 'import sys
from multiprocessing import Pool
from PIL import Image, ImageStat
def stat(path):
    s = ImageStat.Stat(Image.open(path).convert("RGB"))
    return s.mean, s.stddev
if __name__ == "__main__":
    with Pool(int(sys.argv[1])) as pool:
        pool.map(stat, sys.argv[2:], chunksize=1)' "$processors" "$@"
}
t_b_vips() { printf '%s\0' "$@" | xargs -0 -P "$processors" -n 1 vips avg; }
t_b_magick() { printf '%s\0' "$@" | xargs -0 -P "$processors" -n 1 "$magick_identify" -verbose; }

# Times the tools named in $tools on the files given, in $rounds alternating rounds; leaves
# each tool's median wall time in median[tool] and its processor time (user + system, its
# processes included) in cpu[tool].
declare -A median cpu
median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
time_tools() {
    local -A walls cpus
    local tool r t TIMEFORMAT='%R %U %S'
    for tool in $tools; do walls[$tool]=""; cpus[$tool]=""; done
    for r in $(seq "$rounds"); do
        for tool in $tools; do
            t=$( { time "$tool" "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "run.sh: $tool failed" >&2; return 1; }
            walls[$tool]+=" ${t%% *}"
            cpus[$tool]+=" $(echo "$t" | awk '{print $2 + $3}')"
        done
    done
    for tool in $tools; do
        # shellcheck disable=SC2086
        median[$tool]=$(median_of ${walls[$tool]})
        # shellcheck disable=SC2086
        cpu[$tool]=$(median_of ${cpus[$tool]})
    done
}

# Peak resident memory in MB of one run of a command.
peak_mb() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%d", $1 / 1024}'; }

ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }
row() { printf '%-7s %-52s %9.4f %8s\n' "$1" "$2" "$3" "$4"; }
# "met", or by how much a ratio misses its target: verdict RATIO TARGET.
verdict() {
    awk -v r="$1" -v t="$2" 'BEGIN { if (r <= t) print "met"; else printf "MISSED by %.0f %%\n", (r / t - 1) * 100 }'
}
# A ratio with its target: target_row SIZE LABEL RATIO TARGET.
target_row() { printf '%-7s %-52s %9s %8s  %s\n' "$1" "$2" "" "$3" "target ≤ $4: $(verdict "$3" "$4")"; }

one_picture() {
    echo "== One picture: median of $rounds alternating rounds, ratio to djpeg -outfile /dev/null =="
    printf '%-7s %-52s %9s %8s\n' size tool "s" "× djpeg"
    for mp in $sizes; do
        local img=$cache/photo-${mp}mp.jpg
        make_image "$img" "$mp" 1
        cat "$img" >/dev/null
        tools="t_djpeg t_floor_rows t_floor_fresh t_measure t_measure_1 t_measure_baseline"
        [ "$have_vips" = 1 ] && tools+=" t_vips_avg t_vips_stats"
        [ "$have_pil" = 1 ] && tools+=" t_pillow"
        [ -n "$magick_identify" ] && [ "$mp" -le 48 ] && tools+=" t_magick"
        time_tools "$img"
        local d=${median[t_djpeg]}
        row "${mp}MP" "djpeg -outfile /dev/null" "$d" 1.00
        row "${mp}MP" "libjpeg-turbo from memory into 16 rows (floor)" "${median[t_floor_rows]}" "$(ratio "${median[t_floor_rows]}" "$d")"
        row "${mp}MP" "  the same + a fresh full BGRX frame" "${median[t_floor_fresh]}" "$(ratio "${median[t_floor_fresh]}" "$d")"
        row "${mp}MP" "miravel-measure (default jobs)" "${median[t_measure]}" "$(ratio "${median[t_measure]}" "$d")"
        row "${mp}MP" "miravel-measure --jobs 1" "${median[t_measure_1]}" "$(ratio "${median[t_measure_1]}" "$d")"
        row "${mp}MP" "miravel-measure --jobs 1, baseline (SSE2) kernels" "${median[t_measure_baseline]}" "$(ratio "${median[t_measure_baseline]}" "$d")"
        if [ "$have_vips" = 1 ]; then
            row "${mp}MP" "vips avg" "${median[t_vips_avg]}" "$(ratio "${median[t_vips_avg]}" "$d")"
            row "${mp}MP" "vips stats" "${median[t_vips_stats]}" "$(ratio "${median[t_vips_stats]}" "$d")"
        fi
        [ "$have_pil" = 1 ] && row "${mp}MP" "Pillow ImageStat mean+stddev" "${median[t_pillow]}" "$(ratio "${median[t_pillow]}" "$d")"
        [ -n "$magick_identify" ] && [ "$mp" -le 48 ] &&
            row "${mp}MP" "ImageMagick identify -verbose" "${median[t_magick]}" "$(ratio "${median[t_magick]}" "$d")"
        local wh pixels limit
        wh=$(frame "$mp")
        pixels=$(( ${wh% *} * ${wh#* } ))
        limit=$(( pixels * 4 * 11 / 10 / 1048576 + 30 ))
        local m m1
        m=$(peak_mb "$measure" --no-progress "$img")
        m1=$(peak_mb "$measure" --no-progress --jobs 1 "$img")
        printf '%-7s %-52s %9s %8s\n' "${mp}MP" "peak memory MB, default jobs / --jobs 1 (limit $limit)" "$m / $m1" \
            "$([ "$m" -le "$limit" ] && [ "$m1" -le "$limit" ] && echo within || echo OVER)"
        [ "$have_vips" = 1 ] && printf '%-7s %-52s %9s\n' "${mp}MP" "peak memory MB, vips avg" "$(peak_mb vips avg "$img")"
    done
    echo
}

# One picture while busy processes run beside it, as many as processors and half as many: the
# default jobs take only the processors the others leave, so they must never be slower than
# --jobs 1 (target: at most 1.05 times its time).
busy_machine() {
    local mp=24 img
    img=$cache/photo-${mp}mp.jpg
    make_image "$img" "$mp" 1
    cat "$img" >/dev/null
    local load
    for load in "$processors" $(( (processors + 1) / 2 )); do
        echo "== One picture of $mp MP beside $load busy processes: median of $(( rounds * 3 )) rounds, ratio to djpeg =="
        local i
        for i in $(seq "$load"); do
            ( trap 'exit 0' TERM; while :; do :; done ) &
            busy_pids+=($!)
        done
        # Every busy process spinning before the first round; the machine's own runnable threads
        # (others' work included) said, since they are what the default jobs go by.
        sleep 0.5
        local runnable
        runnable=$(cut -d' ' -f4 /proc/loadavg)
        # A run either gets a processor or shares one for a while: three times the rounds.
        local saved=$rounds
        rounds=$(( rounds * 3 ))
        tools="t_djpeg t_measure t_measure_1"
        time_tools "$img" || true
        rounds=$saved
        echo "runnable threads (running/all) before and after: $runnable, $(cut -d' ' -f4 /proc/loadavg)"
        kill "${busy_pids[@]}" 2>/dev/null; wait "${busy_pids[@]}" 2>/dev/null || true
        busy_pids=()
        local d=${median[t_djpeg]}
        row "${mp}MP" "djpeg -outfile /dev/null, $load busy" "$d" 1.00
        row "${mp}MP" "miravel-measure (default jobs), $load busy" "${median[t_measure]}" "$(ratio "${median[t_measure]}" "$d")"
        row "${mp}MP" "miravel-measure --jobs 1, $load busy" "${median[t_measure_1]}" "$(ratio "${median[t_measure_1]}" "$d")"
        target_row "${mp}MP" "default jobs / --jobs 1, $load busy" \
            "$(ratio "${median[t_measure]}" "${median[t_measure_1]}")" 1.05
        printf '%-7s %-52s %9s %8s\n' "${mp}MP" "  processor time, default jobs / --jobs 1" "" \
            "$(ratio "${cpu[t_measure]}" "${cpu[t_measure_1]}")"
        echo
    done
}

batch_run() {
    batch_folder=$cache/batch12-$batch
    local folder=$batch_folder
    mkdir -p "$folder"
    for s in 1 2 3 4; do make_image "$cache/photo-12mp-$s.jpg" 12 "$s"; done
    for k in $(seq -w 1 "$batch"); do
        local f=$folder/img$k.jpg
        [ -e "$f" ] || ln "$cache/photo-12mp-$(( (10#$k % 4) + 1 )).jpg" "$f" 2>/dev/null ||
            cp "$cache/photo-12mp-$(( (10#$k % 4) + 1 )).jpg" "$f"
    done
    local files=()
    for k in $(seq -w 1 "$batch"); do files+=("$folder/img$k.jpg"); done
    cat "${files[@]}" >/dev/null
    echo "== A batch of $batch JPEGs of 12 MP, $processors processors: median of $rounds rounds =="
    printf '%-58s %8s %9s %8s\n' tool "s" "cpu s" "× floor"
    tools="t_b_floor t_b_reused t_b_fresh t_b_measure"
    [ "$have_pil" = 1 ] && tools+=" t_b_pillow"
    [ "$have_vips" = 1 ] && tools+=" t_b_vips"
    time_tools "${files[@]}"
    local f=${median[t_b_floor]}
    brow() { printf '%-58s %8.3f %9.2f %8s\n' "$1" "${median[$2]}" "${cpu[$2]}" "$(ratio "${median[$2]}" "$f")"; }
    brow "xargs -P $processors -n 1 djpeg (all-cores decode floor)" t_b_floor
    brow "  libjpeg-turbo from memory, one reused frame per worker" t_b_reused
    brow "  libjpeg-turbo from memory, a fresh frame per picture" t_b_fresh
    brow "miravel-measure ($processors jobs)" t_b_measure
    [ "$have_pil" = 1 ] && brow "Pillow ImageStat, a pool of $processors processes" t_b_pillow
    [ "$have_vips" = 1 ] && brow "vips avg, xargs -P $processors" t_b_vips
    # ImageMagick takes about seven times the floor: once, on a tenth of the batch.
    if [ -n "$magick_identify" ]; then
        local saved=$rounds part=("${files[@]:0:$(( (batch + 9) / 10 ))}")
        rounds=1
        tools="t_b_floor t_b_magick"
        time_tools "${part[@]}"
        rounds=$saved
        printf '%-58s %8.3f %9.2f %8s\n' "ImageMagick identify -verbose, xargs -P $processors (${#part[@]} files)" \
            "${median[t_b_magick]}" "${cpu[t_b_magick]}" "$(ratio "${median[t_b_magick]}" "${median[t_b_floor]}")"
    fi
    printf '%-58s %8s\n' "peak memory MB, miravel-measure ($processors jobs)" "$(peak_mb "$measure" --no-progress "$folder")"
    echo "limit: $processors × (48 MB + 10 %) + 30 MB = $(( processors * 48 * 11 / 10 + 30 )) MB"
    echo
    echo "== The same batch on one core (median of 3) =="
    local saved=$rounds
    rounds=3
    tools="t_b_floor_1 t_b_measure_1"
    time_tools "${files[@]}"
    rounds=$saved
    local f1=${median[t_b_floor_1]}
    printf '%-58s %8.3f %9.2f %8s\n' "djpeg one after another (one-core decode floor)" "$f1" "${cpu[t_b_floor_1]}" 1.00
    printf '%-58s %8.3f %9.2f %8s\n' "miravel-measure --jobs 1" "${median[t_b_measure_1]}" "${cpu[t_b_measure_1]}" \
        "$(ratio "${median[t_b_measure_1]}" "$f1")"
    echo "--jobs scaling 1 → $processors: $(ratio "${median[t_b_measure_1]}" "${median[t_b_measure]}")×"
    echo
}

# A folder of 12 MP photos: the default jobs and each --jobs k against the decoding floor of k
# djpeg processes at a time; targets for the default: within 1.25 times the all-cores floor,
# and processor time within 1.05 times that of --jobs 1.
t_f_floor() { printf '%s\0' "$folder_dir"/*.jpg | xargs -0 -P "$floor_processes" -n 1 djpeg -outfile /dev/null; }
t_f_measure() { "$measure" --no-progress "$folder_dir"; }
t_f_jobs() { "$measure" --no-progress --jobs "$folder_jobs" "$folder_dir"; }
folder_row() {  # name files seed-prefix [smooth]
    local name=$1 files=$2 kind=${4:-}
    folder_dir=$cache/folder-$name-$files
    mkdir -p "$folder_dir"
    local s k
    for s in 1 2 3 4; do make_image "$cache/$3-12mp-$s.jpg" 12 "$s" $kind; done
    for k in $(seq -w 1 "$files"); do
        local f=$folder_dir/img$k.jpg
        [ -e "$f" ] || ln "$cache/$3-12mp-$(( (10#$k % 4) + 1 )).jpg" "$f" 2>/dev/null ||
            cp "$cache/$3-12mp-$(( (10#$k % 4) + 1 )).jpg" "$f"
    done
    cat "$folder_dir"/*.jpg >/dev/null
    echo "== A folder of $files $name 12 MP JPEGs, $processors processors: median of $rounds rounds =="
    printf '%-58s %8s %9s %8s\n' tool "s" "cpu s" "× floor"
    # The default and all-cores floor alternate in their own rounds, each --jobs with its floor.
    floor_processes=$processors
    tools="t_f_floor t_f_measure"
    time_tools
    local floor_all=${median[t_f_floor]} default=${median[t_f_measure]} default_cpu=${cpu[t_f_measure]}
    printf '%-58s %8.3f %9.2f %8s\n' "xargs -P $processors djpeg (all-cores decode floor)" "$floor_all" "${cpu[t_f_floor]}" 1.00
    printf '%-58s %8.3f %9.2f %8s  %s\n' "miravel-measure (default jobs)" "$default" "$default_cpu" \
        "$(ratio "$default" "$floor_all")" "target ≤ 1.25: $(verdict "$(ratio "$default" "$floor_all")" 1.25)"
    local jobs=1 jobs1_cpu= floor1_cpu= floor_all_cpu=
    while :; do
        floor_processes=$jobs
        folder_jobs=$jobs
        tools="t_f_floor t_f_jobs"
        time_tools
        [ "$jobs" = 1 ] && { jobs1_cpu=${cpu[t_f_jobs]}; floor1_cpu=${cpu[t_f_floor]}; }
        floor_all_cpu=${cpu[t_f_floor]}
        printf '%-58s %8.3f %9.2f %8s\n' "  xargs -P $jobs djpeg" "${median[t_f_floor]}" "${cpu[t_f_floor]}" 1.00
        printf '%-58s %8.3f %9.2f %8s\n' "  miravel-measure --jobs $jobs" "${median[t_f_jobs]}" "${cpu[t_f_jobs]}" \
            "$(ratio "${median[t_f_jobs]}" "${median[t_f_floor]}")"
        [ "$jobs" -ge "$processors" ] && break
        jobs=$(( jobs * 2 > processors ? processors : jobs * 2 ))
    done
    printf '%-58s %8s %9s %8s  %s\n' "processor time, default jobs / --jobs 1" "" "" "$(ratio "$default_cpu" "$jobs1_cpu")" \
        "target ≤ 1.05: $(verdict "$(ratio "$default_cpu" "$jobs1_cpu")" 1.05)"
    # What every core busy at once costs the decoder alone (shared caches, memory, clocks).
    printf '%-58s %8s %9s %8s\n' "  the same for djpeg: $processors processes / one" "" "" "$(ratio "$floor_all_cpu" "$floor1_cpu")"
    echo
}

folders() {
    folder_row camera-like "$batch" photo
    folder_row smooth "$smooth" smooth smooth
}

# A run of a small picture takes milliseconds, finer than the shell's timer: each measurement
# is this many runs one after another, and the rows show one run's share.
small_repeat=20
t_r_djpeg() { local i; for i in $(seq "$small_repeat"); do t_djpeg "$@"; done; }
t_r_measure() { local i; for i in $(seq "$small_repeat"); do t_measure "$@"; done; }
t_r_measure_1() { local i; for i in $(seq "$small_repeat"); do t_measure_1 "$@"; done; }
t_r_version() { local i; for i in $(seq "$small_repeat"); do t_version; done; }
per_run() { echo "$1 / $small_repeat" | bc -l; }

small_pictures() {
    echo "== Small pictures and start-up: median of $rounds rounds of $small_repeat runs each, per run =="
    printf '%-7s %-52s %9s %8s\n' size tool "s" "× djpeg"
    for mp in 1 6; do
        local img=$cache/photo-${mp}mp.jpg
        make_image "$img" "$mp" 1
        cat "$img" >/dev/null
        tools="t_r_djpeg t_r_measure t_r_measure_1"
        time_tools "$img"
        local d=${median[t_r_djpeg]}
        row "${mp}MP" "djpeg -outfile /dev/null" "$(per_run "$d")" 1.00
        row "${mp}MP" "miravel-measure (default jobs)" "$(per_run "${median[t_r_measure]}")" "$(ratio "${median[t_r_measure]}" "$d")"
        row "${mp}MP" "miravel-measure --jobs 1" "$(per_run "${median[t_r_measure_1]}")" "$(ratio "${median[t_r_measure_1]}" "$d")"
        [ "$mp" = 1 ] && target_row "${mp}MP" "default jobs / djpeg" "$(ratio "${median[t_r_measure]}" "$d")" 1.20
    done
    tools="t_r_version"
    time_tools
    row "" "miravel-measure --version (start-up alone)" "$(per_run "${median[t_r_version]}")" ""
    echo "shared libraries: miravel-measure $(ldd "$measure" | wc -l), djpeg $(ldd "$(command -v djpeg)" | wc -l)"
    if [ "$have_pil" = 1 ]; then
        local bmp=$cache/photo-24mp.bmp
        [ -s "$bmp" ] || { make_image "$cache/photo-24mp.jpg" 24 1
                           "$py" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
                               "$cache/photo-24mp.jpg" "$bmp"; }
        cat "$bmp" >/dev/null
        tools="t_measure t_pillow"
        time_tools "$bmp"
        row "24MP" "BMP: miravel-measure" "${median[t_measure]}" ""
        row "24MP" "BMP: Pillow ImageStat" "${median[t_pillow]}" ""
    fi
    echo
}

gif_row() {
    echo "== GIF =="
    if [ -x "$here/gif.sh" ] || [ -f "$here/gif.sh" ]; then
        bash "$here/gif.sh" --measure "$measure" || echo "(bench/gif.sh failed)"
    else
        echo "(bench/gif.sh not present)"
    fi
}

echo "miravel-measure: $measure"
echo "processors: $processors; rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg); images: $cache"
echo
case "$only" in
    one) one_picture; busy_machine ;;
    busy) busy_machine ;;
    batch) batch_run ;;
    small) small_pictures ;;
    gif) gif_row ;;
    folders) folders ;;
    targets) busy_machine; small_pictures; folders ;;
    '') one_picture; busy_machine; batch_run; small_pictures; folders; [ "$quick" = 1 ] || gif_row ;;
    *) echo "run.sh: --only one, busy, batch, small, gif, folders or targets" >&2; exit 2 ;;
esac
