#!/usr/bin/env bash
# Times vextrel beside pdftotext and mutool on large PDFs, then on many small ones.
#
#   bench/pdf.sh [DATA] [WORKDIR]
#
# DATA is the shared benchmark corpus (default /work/bench-data): big.pdf (5,148 pages),
# big-objstm.pdf (object streams) and big-rc4.pdf (RC4-128) are read from there, and
# small/pdf/ (2,000 files) for the batch run. WORKDIR (default /tmp/vextrel-bench-pdf) gets
# big-cairo.pdf, big.pdf rewritten by pdftocairo: embedded subset fonts (CFF, Identity-H)
# with ToUnicode maps, one text run per glyph cluster, as cairo writes them.
# One hyperfine run holds every tool on every large file (text to /dev/null); then
# /usr/bin/time gives vextrel's peak memory on each; then vextrel -r over small/pdf against
# pdftotext run once per file (files per second).
# Needs: poppler-utils (pdftotext, pdftocairo), mupdf-tools (mutool), hyperfine, and a
# release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DATA=${1:-/work/bench-data}
WORK=${2:-/tmp/vextrel-bench-pdf}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
mkdir -p "$WORK"
for tool in pdftotext pdftocairo mutool hyperfine; do
  command -v "$tool" >/dev/null || { echo "pdf.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$VEXTREL" ] || { echo "pdf.sh: build vextrel first (tools/build.sh)" >&2; exit 2; }
[ -s "$WORK/big-cairo.pdf" ] || pdftocairo -pdf "$DATA/big.pdf" "$WORK/big-cairo.pdf"

FILES=("$DATA/big.pdf" "$DATA/big-objstm.pdf" "$DATA/big-rc4.pdf" "$WORK/big-cairo.pdf")
ls -l "${FILES[@]}"
CMDS=()
for f in "${FILES[@]}"; do
  CMDS+=("'$VEXTREL' '$f' > /dev/null")
  CMDS+=("pdftotext '$f' - > /dev/null")
  CMDS+=("mutool draw -F txt -o - '$f' > /dev/null 2>&1")
done
hyperfine --warmup "$WARMUP" --runs "$RUNS" --shell bash "${CMDS[@]}" --export-json "$WORK/pdf.json"

for f in "${FILES[@]}"; do
  /usr/bin/time -f "$(basename "$f"): peak %M KB, %e s" "$VEXTREL" "$f" > /dev/null
done

SMALL="$DATA/small/pdf"
if [ -d "$SMALL" ]; then
  n=$(find "$SMALL" -name '*.pdf' | wc -l)
  t0=$(date +%s.%N)
  "$VEXTREL" -r "$SMALL" > /dev/null
  t1=$(date +%s.%N)
  find "$SMALL" -name '*.pdf' -print0 | sort -z | xargs -0 -n 1 sh -c 'pdftotext "$0" - > /dev/null 2>&1'
  t2=$(date +%s.%N)
  python3 - "$n" "$t0" "$t1" "$t2" <<'PY'
import sys
n, t0, t1, t2 = int(sys.argv[1]), *map(float, sys.argv[2:])
print(f"{n} small PDFs: vextrel -r {t1 - t0:.2f} s ({n / (t1 - t0):.0f} files/s); "
      f"pdftotext once per file {t2 - t1:.2f} s ({n / (t2 - t1):.0f} files/s)")
PY
fi
