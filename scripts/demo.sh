#!/usr/bin/env bash
# Builds the release preset, simulates a measurement of a 200 mm f/8 paraboloid with a little
# astigmatism and coma, evaluates it with a headless batch job as the host OrvoDesk would start
# it, and compares the result with the simulation's truth.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release
cmake --build --preset release --target orvowave orvowave_user_guide orvowave-sim orvowave-inspect
export QT_QPA_PLATFORM=offscreen

bin=build/release
out=build/demo
rm -rf "$out"
echo
echo "== Simulating a 200 mm f/8 paraboloid with 25 nm of astigmatism and 18 nm of coma"
echo "   (reference image, 5 measurement images with seeing tilt and noise, dark frame)"
"$bin/tools/sim/orvowave-sim" --out "$out/set" --diameter-mm 200 --focal-mm 1600 --conic -1 \
  --zernike 5=25,7=-18 --images 5 --tilt-jitter 60 --calibration --cal-frames 1 --seed 7
"$bin/tools/inspect/orvowave-inspect" image "$out/set/reference.png"

echo
echo "== Batch job: orvowave --job=$out/set/measurement.shset --out=$out/job --batch"
start=$(date +%s%N)
code=0
"$bin/src/gui/orvowave" --job="$out/set/measurement.shset" --out="$out/job" --batch || code=$?
echo "exit code $code after $((($(date +%s%N) - start) / 1000000)) ms"
echo
echo "== result.ini"
tr -d '\r' <"$out/job/result.ini"

echo
echo "== Result against the simulation's truth (piston, tilt and defocus removed)"
truth() { awk -v key="\"$1\":" '$1 == key { gsub(",", "", $2); print $2; exit }' "$out/set/truth.json"; }
result() { tr -d '\r' <"$out/job/result.ini" | awk -F= -v key="$1" '$1 == key { print $2; exit }'; }
awk -v pv="$(result PvNm)" -v rms="$(result RmsNm)" -v unc="$(result RmsUncNm)" \
  -v tpv="$(truth pv_nm_no_defocus)" -v trms="$(truth rms_nm_no_defocus)" 'BEGIN {
  printf "            measured     truth   difference\n"
  printf "PV  [nm]  %9.1f %9.1f   %+6.1f %%\n", pv, tpv, 100 * (pv / tpv - 1)
  printf "RMS [nm]  %9.1f %9.1f   %+6.1f %%   (uncertainty %.1f nm)\n", rms, trms,
         100 * (rms / trms - 1), unc
}'

echo
echo "== Files the job wrote into $out/job"
ls -l "$out/job" | awk 'NR > 1 { printf "%10d  %s\n", $5, $9 }'
echo
echo "== The desktop window on this measurement:"
echo "   $bin/src/gui/orvowave $out/set/measurement.shset"
exit "$code"
