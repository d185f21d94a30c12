#!/usr/bin/env bash
# Builds the Debian package orvowave_<version>_amd64.deb from a release build of its own
# (build/package) and checks it with packaging/test_package.sh. Installs what is missing first:
# the build's packages (scripts/deps.sh) and the packaging tools and validators.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
tools=(dpkg-dev file desktop-file-utils appstream)
missing=()
for p in "${tools[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target orvowave orvowave_user_guide orvowave-sim orvowave-inspect \
  orvowave_icons
rm -f "$build"/orvowave_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/orvowave_*_amd64.deb)
bash packaging/test_package.sh "$deb"
echo "Package: $deb"
