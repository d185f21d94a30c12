#!/usr/bin/env bash
# Checks a built Debian package from the outside: unpacked with dpkg -x into a fresh folder, its
# orvowave answers --version and --help, evaluates a simulated measurement (written by the
# packaged orvowave-sim) as a headless batch job with nothing on stderr, and finds its user guide
# in the unpacked tree; the desktop entry and the AppStream metadata pass their validators; the
# icons and man pages lie where the desktop and man look for them.
# Usage: packaging/test_package.sh orvowave_<version>_amd64.deb
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
start=$(date +%s%N)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package test FAILED: $*" >&2; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "orvowave_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps derived these from the programs' own libraries.
for lib in libqt6gui6 libqt6widgets6 libfftw3; do
  [[ $depends == *"$lib"* ]] || fail "no dependency on $lib"
done

dpkg -x "$deb" "$root/tree"
usr=$root/tree/usr
id=$(basename "$(ls "$usr"/share/applications/*.desktop)" .desktop)
for f in bin/orvowave bin/orvowave-sim bin/orvowave-inspect \
  share/doc/orvowave/OrvoWave-UserGuide.pdf share/metainfo/"$id".metainfo.xml \
  share/icons/hicolor/scalable/apps/"$id".svg \
  share/man/man1/orvowave.1 share/man/man1/orvowave-sim.1 share/man/man1/orvowave-inspect.1; do
  [ -s "$usr/$f" ] || fail "missing $f"
done
for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  file "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || fail "icon $png"
done

echo "== desktop-file-validate $id.desktop"
desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop entry"
echo "== appstreamcli validate --no-net $id.metainfo.xml"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "metainfo"
if command -v man >/dev/null; then
  for page in "$usr"/share/man/man1/*.1; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
  done
fi

# No display and no runtime folder, as on a build server or under a host running as root.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM "$@"; }
[ "$(run "$usr/bin/orvowave" --version)" = "orvowave $version" ] || fail "--version"
run "$usr/bin/orvowave" --help | grep -qF "User guide: $usr/share/doc/orvowave/OrvoWave-UserGuide.pdf" ||
  fail "--help does not name the installed guide"

run "$usr/bin/orvowave-sim" --out "$root/set" --size 640x480 --zernike 5=25,7=-18 --images 3 \
  --tilt-jitter 40 --seed 3 >/dev/null
code=0
run "$usr/bin/orvowave" --job="$root/set/measurement.shset" --out="$root/job" --batch \
  >"$root/job.log" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "batch job exit code $code: $(cat "$root/job.log")"
[ ! -s "$root/job.log" ] || fail "batch job printed: $(cat "$root/job.log")"
result() { tr -d '\r' <"$root/job/result.ini" | awk -F= -v key="$1" '$1 == key { print $2; exit }'; }
[ "$(result Status)" = ok ] || fail "result.ini Status $(result Status)"
[ "$(result Version)" = "$version" ] || fail "result.ini Version $(result Version)"
for f in protocol.txt protocol.pdf wavefront.wft result.json; do
  [ -s "$root/job/$f" ] || fail "the job wrote no $f"
done
truth=$(awk '$1 == "\"rms_nm_no_defocus\":" { gsub(",", "", $2); print $2; exit }' "$root/set/truth.json")
awk -v rms="$(result RmsNm)" -v truth="$truth" 'BEGIN { exit !(rms > 0.8 * truth && rms < 1.2 * truth) }' ||
  fail "RMS $(result RmsNm) nm against the truth $truth nm"

echo "package test passed in $((($(date +%s%N) - start) / 1000000)) ms:" \
  "RMS $(result RmsNm) nm (truth $truth nm), $(du -k "$deb" | cut -f1) KiB"
