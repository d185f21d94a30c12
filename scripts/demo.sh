#!/usr/bin/env bash
# Builds the release preset and shows what the program reads from a few images it writes itself.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release
cmake --build --preset release
export QT_QPA_PLATFORM=offscreen

out=build/demo
mkdir -p "$out"
build/release/tools/inspect/orvowave-inspect demo-images "$out"
build/release/tools/inspect/orvowave-inspect image "$out"/*.png "$out"/*.tif "$out"/*.jpg || true
