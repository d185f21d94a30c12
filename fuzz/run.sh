#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz/ (the real libraries, configured with
# ORVO_FUZZ) and runs each for a while.
#   bash fuzz/run.sh [seconds per target, default 120] [target ...]
# Targets: xisf lz4 fits_lenient fits_strict raster set_file calibration ini settings (default:
# all, in turn). Needs clang and its fuzzer runtime: bash scripts/deps.sh fuzz. The seeds are
# fuzz/corpus/<target>/ (read only); the growing corpus goes to build/fuzz/corpus/<target>/ and
# findings (crashing inputs) to build/fuzz/findings/. A finding, once mended, is copied into
# fuzz/corpus/<target>/ so that the ordinary test run replays it. The memory limit per run is
# FUZZ_RSS_MB megabytes (default 2048).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
shift || true
all=(xisf lz4 fits_lenient fits_strict raster set_file calibration ini settings)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
rss_mb="${FUZZ_RSS_MB:-2048}"
out="$root/build/fuzz"

for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "unknown target $t (${all[*]})" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVO_FUZZ=ON >/dev/null
cmake --build "$out" --target "${targets[@]/%/_fuzz}"
mkdir -p "$out/findings"

status=0
for t in "${targets[@]}"; do
  max_len=65536
  dict=()
  case "$t" in
    xisf) dict=(-dict="$root/fuzz/xisf.dict") ;;
    lz4 | calibration | ini | settings | set_file) max_len=16384 ;;
  esac
  mkdir -p "$out/corpus/$t"
  echo "== $t: $seconds s, $(ls "$root/fuzz/corpus/$t" | wc -l) seeds"
  # Qt's image plug-ins need no display.
  QT_QPA_PLATFORM=offscreen "$out/fuzz/${t}_fuzz" "$out/corpus/$t" "$root/fuzz/corpus/$t" \
    "${dict[@]}" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb="$rss_mb" \
    -malloc_limit_mb="$rss_mb" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" || status=1
done
exit $status
