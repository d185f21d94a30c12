#!/usr/bin/env bash
# Builds the Debian package orvowave_<version>_amd64.deb from a release build of its own
# (build/package) and checks it with packaging/test_package.sh. Installs what is missing first:
# the build's packages and the packaging tools and validators (scripts/deps.sh package).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh package

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target orvowave orvowave_user_guide orvowave-sim orvowave-inspect \
  orvowave_icons
rm -f "$build"/orvowave_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/orvowave_*_amd64.deb)
bash packaging/test_package.sh "$deb"
echo "Package: $deb"
