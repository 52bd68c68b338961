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
# /usr/bin/time gives vextrel's peak memory on each; --layout beside pdftotext -layout; two
# hostile files made in WORKDIR (a page inflating to 4 GiB, a million glyphs at one point);
# then vextrel -r over small/pdf against pdftotext run once per file (files per second).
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

# The physical layout beside pdftotext -layout.
hyperfine --warmup "$WARMUP" --runs "$RUNS" --shell bash \
  "'$VEXTREL' --layout '$DATA/big.pdf' > /dev/null" "pdftotext -layout '$DATA/big.pdf' - > /dev/null" \
  --export-json "$WORK/pdf-layout.json"

# Hostile pages: a 5 KB file whose second page's content is FlateDecode twice (4 MB, then
# 4 GiB of spaces), and a page of a million glyphs drawn at one point (the same glyph, and
# 26 different ones).
[ -s "$WORK/bomb.pdf" ] || python3 - "$WORK" <<'PY'
import sys, zlib
work = sys.argv[1]
def write(path, contents):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(len(contents))), len(contents)),
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, (data, filt) in enumerate(contents):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * i))
        objs.append(b"<< /Length %d %s >>\nstream\n" % (len(data), filt) + data + b"\nendstream")
    out, offs = bytearray(b"%PDF-1.4\n"), []
    for i, o in enumerate(objs):
        offs.append(len(out)); out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    open(path, "wb").write(out)
c = zlib.compressobj(9)
parts = [c.compress(b"BT /F1 12 Tf 72 700 Td (Before the spaces) Tj ET\n")]
block = b" " * (1 << 24)
for _ in range(256):
    parts.append(c.compress(block))
parts.append(c.compress(b"\nBT /F1 12 Tf 72 600 Td (After) Tj ET\n") + c.flush())
write(f"{work}/bomb.pdf", [(b"BT /F1 12 Tf 72 700 Td (First page) Tj ET", b""),
                           (zlib.compress(b"".join(parts), 9), b"/Filter [/FlateDecode /FlateDecode]")])
same = b"BT /F1 10 Tf " + b" 1 0 0 1 100 700 Tm (a) Tj" * 1000000 + b" ET"
many = b"BT /F1 10 Tf " + b"".join(b" 1 0 0 1 100 700 Tm (%c) Tj" % (97 + i % 26) for i in range(1000000)) + b" ET"
write(f"{work}/one-point.pdf", [(zlib.compress(same), b"/Filter /FlateDecode"), (zlib.compress(many), b"/Filter /FlateDecode")])
PY
ls -l "$WORK/bomb.pdf" "$WORK/one-point.pdf"
for f in "$WORK/bomb.pdf" "$WORK/one-point.pdf"; do
  /usr/bin/time -f "$(basename "$f"): peak %M KB, %e s" "$VEXTREL" "$f" > /dev/null
  /usr/bin/time -f "$(basename "$f") --layout: peak %M KB, %e s" "$VEXTREL" --layout "$f" > /dev/null
  timeout 300 /usr/bin/time -f "$(basename "$f") pdftotext: peak %M KB, %e s" \
    sh -c 'pdftotext "$0" - > /dev/null 2>&1' "$f" || echo "$(basename "$f") pdftotext: stopped after 300 s"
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
