#!/usr/bin/env bash
# Times vextrel beside wpd2text (libwpd-tools) and wps2text (libwps-tools) on a large
# WordPerfect 6 document and a large Windows Write document, in one hyperfine run.
#
#   bench/legacy.sh [WORKDIR] [TEXT_MB] [WRI_TEXT_MB]
#
# Makes WORKDIR/big.wpd and WORKDIR/big-po.wpd (the same inside a PerfectOffice container)
# with TEXT_MB (default 12) megabytes of generated prose, and WORKDIR/big.wri with
# WRI_TEXT_MB (default 7.8: a Write file keeps its paragraph pages below page 65536, so its
# text and character pages fit in 8 MiB), with the test builders (bench/make_legacy, built here into build-bench/ when missing). Every tool
# writes the text to standard output (redirected to /dev/null); then /usr/bin/time gives
# peak memory and textsim compares vextrel's text with the peers'.
# Needs: libwpd-tools, libwps-tools, hyperfine (Debian packages) and a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
WORK=${1:-/tmp/vextrel-bench-legacy}
MB=${2:-12}
WRI_MB=${3:-7.8}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
MAKE=${MAKE_LEGACY:-$ROOT/build-bench/bench/make_legacy}
TEXTSIM=$ROOT/../shared/tools/textsim
mkdir -p "$WORK"
for tool in wpd2text wps2text hyperfine; do
  command -v "$tool" >/dev/null || { echo "legacy.sh: $tool is missing (apt-get install libwpd-tools libwps-tools hyperfine)" >&2; exit 2; }
done
[ -x "$VEXTREL" ] || { echo "legacy.sh: build vextrel first (tools/build.sh)" >&2; exit 2; }
if [ ! -x "$MAKE" ]; then
  cmake -S "$ROOT" -B "$ROOT/build-bench" -DVEXTREL_BENCH=ON -DVEXTREL_TESTS=OFF -G Ninja >/dev/null
  cmake --build "$ROOT/build-bench" --target make_legacy >/dev/null
fi
[ -s "$WORK/big.wpd" ] || "$MAKE" wpd "$WORK/big.wpd" "$MB"
[ -s "$WORK/big-po.wpd" ] || "$MAKE" wpo "$WORK/big-po.wpd" "$MB"
[ -s "$WORK/big.wri" ] || "$MAKE" wri "$WORK/big.wri" "$WRI_MB"
ls -l "$WORK/big.wpd" "$WORK/big-po.wpd" "$WORK/big.wri"

hyperfine --warmup 1 --runs 10 --shell bash \
  "wpd2text '$WORK/big.wpd' > /dev/null" \
  "'$VEXTREL' '$WORK/big.wpd' > /dev/null" \
  "'$VEXTREL' '$WORK/big-po.wpd' > /dev/null" \
  "wps2text '$WORK/big.wri' > /dev/null" \
  "'$VEXTREL' '$WORK/big.wri' > /dev/null" \
  --export-json "$WORK/legacy.json"

for cmd in "wpd2text $WORK/big.wpd" "$VEXTREL $WORK/big.wpd" "$VEXTREL $WORK/big-po.wpd" \
           "wps2text $WORK/big.wri" "$VEXTREL $WORK/big.wri"; do
  /usr/bin/time -f "%e s, peak RSS %M KB: $cmd" bash -c "$cmd > /dev/null" 2>&1 | tail -1
done
if [ -x "$TEXTSIM" ]; then
  wpd2text "$WORK/big.wpd" > "$WORK/wpd.peer.txt"
  "$VEXTREL" "$WORK/big.wpd" > "$WORK/wpd.vextrel.txt"
  wps2text "$WORK/big.wri" > "$WORK/wri.peer.txt"
  "$VEXTREL" "$WORK/big.wri" > "$WORK/wri.vextrel.txt"
  echo "wpd: $("$TEXTSIM" "$WORK/wpd.vextrel.txt" "$WORK/wpd.peer.txt")"
  echo "wri: $("$TEXTSIM" "$WORK/wri.vextrel.txt" "$WORK/wri.peer.txt")"
fi
