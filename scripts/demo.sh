#!/usr/bin/env bash
# Builds the release preset, simulates a measurement of a 200 mm f/8 mirror and shows what the
# program reads from its files.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release
cmake --build --preset release
export QT_QPA_PLATFORM=offscreen

bin=build/release/tools
out=build/demo
rm -rf "$out"
echo
echo "== Simulating a measurement: 50 nm of spherical aberration and 30 nm of astigmatism"
"$bin/sim/orvowave-sim" --out "$out/png" --zernike 12=50,5=30 --images 2 --calibration
"$bin/sim/orvowave-sim" --out "$out/fits" --format fits --zernike 12=50,5=30
echo
echo "== What the image loader sees"
"$bin/inspect/orvowave-inspect" image "$out"/png/reference.png "$out"/png/image_01.png \
  "$out"/png/dark_01.png "$out"/fits/image_01.fits
echo
echo "== The spots and lenslet grid of the reference image"
"$bin/inspect/orvowave-inspect" spots "$out"/png/reference.png --pitch-um 150 --pixel-um 5
echo
echo "== The measurement set the simulator wrote"
"$bin/inspect/orvowave-inspect" set "$out"/png/measurement.shset
