#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs each for SECONDS seconds,
# seeded from the image corpus beside the project when it is there.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
# Exits non-zero when a target crashes, leaks or hangs; the input is kept under
# build/fuzz/run/TARGET/artifacts.
set -euo pipefail

seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# std::source_location needs clang 15 or later (Debian: clang-16 and libclang-rt-16-dev).
compiler=()
for version in 16 15; do
  if command -v "clang++-$version" >/dev/null; then
    compiler=(-DCMAKE_C_COMPILER="clang-$version" -DCMAKE_CXX_COMPILER="clang++-$version")
    break
  fi
done
cmake --preset fuzz ${compiler[@]+"${compiler[@]}"} >/dev/null
cmake --build --preset fuzz --target fuzz_load_picture fuzz_read_ini

bin=build/fuzz/bin
work=build/fuzz/run
images=../shared/testdata/images
status=0

# run TARGET MAX_LEN SEED_FOLDER...: new inputs go to the target's own corpus folder; the
# seed folders (absent ones skipped) are only read.
run() {
  local name=$1 max_len=$2
  shift 2
  local seeds=() folder
  for folder in "$@"; do
    if [ -d "$folder" ]; then seeds+=("$folder"); fi
  done
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  echo "== $name: $seconds s" >&2
  if ! "$bin/$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
      "$work/$name/corpus" ${seeds[@]+"${seeds[@]}"}; then
    echo "fuzz.sh: $name failed; its input is in $work/$name/artifacts" >&2
    status=1
  fi
}

run fuzz_load_picture 131072 fuzz/seeds/gif fuzz/seeds/hostile "$images/good" "$images/questionable" "$images/bad"
run fuzz_read_ini 4096 fuzz/seeds/ini
exit $status
