#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. The only place that names them.
# Optional groups on top of that list: `bash scripts/deps.sh fuzz` (clang with libFuzzer for
# fuzz/run.sh), `bash scripts/deps.sh fixtures` (what the tests/data/*/make_fixtures.py scripts import),
# `bash scripts/deps.sh package` (the Debian packaging tools and the validators of scripts/package.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  fonts-liberation fontconfig
  zlib1g-dev libpng-dev libdeflate-dev libpugixml-dev nlohmann-json3-dev libfftw3-dev libhpdf-dev libraw-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils
  parallel
  clang-format
)

for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    fixtures) packages+=(python3-lz4 python3-astropy) ;;
    package) packages+=(dpkg-dev file desktop-file-utils appstream) ;;
    *)
      echo "Unknown package group \"$group\" (fuzz, fixtures, package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
