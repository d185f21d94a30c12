#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz/ and runs each for a while.
#   bash fuzz/run.sh [seconds per target, default 120] [target ...]   (targets: xisf lz4)
# Needs clang and its fuzzer runtime: bash scripts/deps.sh fuzz. Findings (crashing inputs) go
# to build/fuzz/findings/, the growing corpus to build/fuzz/corpus/<target>/. The memory limit
# per run is FUZZ_RSS_MB megabytes (default 2048).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(xisf lz4)
rss_mb="${FUZZ_RSS_MB:-2048}"
out="$root/build/fuzz"
mkdir -p "$out/obj" "$out/findings"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$root/src"
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
sources=(imageio/xisf.cpp imageio/lz4_block.cpp common/ini_document.cpp common/numbers.cpp
  common/platform_files.cpp)
objects=()
for s in "${sources[@]}"; do
  o="$out/obj/$(echo "$s" | tr / _).o"
  # The reader sources are built without the fuzzer's main; only the targets bring it in.
  clang++ "${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=fuzzer-no-link,address,undefined}" \
    -c "$root/src/$s" -o "$o"
  objects+=("$o")
done

# An XISF file of the Image element $2 and, at byte 4096, the bytes of the files after it.
xisf_file() {
  local file="$1" xml="<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\">$2</xisf>"
  shift 2
  local n=${#xml}
  { printf 'XISF0100'
    printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8 & 255)))\\x00\\x00"
    printf '\0\0\0\0%s' "$xml"
    if [ $# -gt 0 ]; then
      head -c $((4096 - 16 - n)) /dev/zero
      cat "$@"
    fi
  } > "$file"
}

# Files made here reach the compression, sub-block and text-encoding paths the shared fixtures
# leave out; their LZ4 blocks are those of tests/data/lz4.
seed_xisf_made() {
  local dir="$1" lz4="$root/tests/data/lz4"
  xisf_file "$dir/made-inline-hex" '<Image geometry="2:1:3" sampleFormat="UInt8" pixelStorage="Normal" location="inline:hex">01 0b 15 02 0c 16</Image>'
  xisf_file "$dir/made-embedded" '<Image geometry="2:1:1" sampleFormat="UInt16" byteOrder="big" location="embedded"><FITSKeyword name="BAYERPAT" value="'"'RGGB'"'"/><Data encoding="base64">AAcACQ==</Data></Image>'
  [ -f "$lz4/manifest.json" ] || return 0
  xisf_file "$dir/made-u16-lz4hc-sh" "<Image geometry=\"64:32:1\" sampleFormat=\"UInt16\" compression=\"lz4hc+sh:4096:2\" location=\"attachment:4096:$(stat -c %s "$lz4/u16_sh_hc.lz4")\"/>" "$lz4/u16_sh_hc.lz4"
  xisf_file "$dir/made-f32-lz4hc-sh" "<Image geometry=\"64:32:1\" sampleFormat=\"Float32\" bounds=\"0:1\" compression=\"lz4hc+sh:8192:4\" location=\"attachment:4096:$(stat -c %s "$lz4/f32_sh_hc.lz4")\"/>" "$lz4/f32_sh_hc.lz4"
  local a b
  a=$(stat -c %s "$lz4/text.lz4")
  b=$(stat -c %s "$lz4/noise.lz4")
  xisf_file "$dir/made-u8-subblocks" "<Image geometry=\"2892:1:1\" sampleFormat=\"UInt8\" compression=\"lz4:2892\" subblocks=\"$a,2192:$b,700\" location=\"attachment:4096:$((a + b))\"/>" "$lz4/text.lz4" "$lz4/noise.lz4"
}

# Seeds: the files made above and those of the shared fixtures; the LZ4 blocks of
# tests/data/lz4, each behind the two-byte output size the target reads first.
seed_xisf() {
  local dir="$1" fixtures="$root/../shared/fixtures/xisf"
  seed_xisf_made "$dir"
  [ -d "$fixtures" ] || return 0
  local file
  # Two writers' folders hold files of the same names.
  find "$fixtures" -name '*.xisf' -size -64k | while read -r file; do
    cp "$file" "$dir/$(basename "$(dirname "$file")")-$(basename "$file")"
  done
}

seed_lz4() {
  local dir="$1" data="$root/tests/data/lz4" n=0 file size
  [ -f "$data/manifest.json" ] || return 0
  # Each manifest entry names its file, then its size (or a compression "codec:size:item").
  awk -F'"' '/"file"/ { file = $4 }
    /"size"/ { gsub(/[^0-9]/, "", $3); print file, $3 }
    /"compression"/ { split($4, p, ":"); print file, p[2] }' "$data/manifest.json" |
    while read -r file size; do
      n=$((n + 1))
      { printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8 & 255)))"
        cat "$data/$file"; } > "$dir/$n-$file"
    done
}

status=0
for t in "${targets[@]}"; do
  case "$t" in
    xisf) max_len=65536 dict=(-dict="$root/fuzz/xisf.dict") ;;
    lz4) max_len=16384 dict=() ;;
    *) echo "unknown target $t (xisf, lz4)" >&2; exit 2 ;;
  esac
  clang++ "${flags[@]}" "$root/fuzz/${t}_fuzz.cpp" "${objects[@]}" -lpugixml -lz \
    -o "$out/${t}_fuzz"
  seeds="$out/seeds/$t"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$out/corpus/$t"
  "seed_$t" "$seeds"
  echo "== $t: $seconds s, $(ls "$seeds" | wc -l) seeds"
  "$out/${t}_fuzz" "$out/corpus/$t" "$seeds" "${dict[@]}" -max_total_time="$seconds" \
    -max_len="$max_len" -rss_limit_mb="$rss_mb" -malloc_limit_mb="$rss_mb" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$t-" || status=1
done
exit $status
