#!/usr/bin/env bash
# Times the vextrel .doc reader on a large Word 97 document beside catdoc and antiword.
#
# Usage: bench/doc.sh [BIG.doc]
#   Without a file, makes one in $BENCH_DIR (default /tmp/vextrel-bench): the 24 MB
#   benchmark book of ../shared/bench/lib/maketext.py, saved by LibreOffice as "MS Word 97"
#   (about 49 MB). Needs python3, soffice, hyperfine and /usr/bin/time; catdoc and antiword
#   are timed when installed. VEXTREL (default build/vextrel) is the tool under test.
# Prints, per tool: median seconds (hyperfine, 1 warm-up, 5 runs), peak RSS and output
# size, then the word-level agreement of vextrel's text with catdoc's.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$HERE")"
SHARED="$ROOT/../shared"
VEXTREL="${VEXTREL:-$ROOT/build/vextrel}"
DIR="${BENCH_DIR:-/tmp/vextrel-bench}"
mkdir -p "$DIR"

DOC="${1:-}"
if [[ -z "$DOC" ]]; then
  DOC="$DIR/big.doc"
  if [[ ! -s "$DOC" ]]; then
    python3 "$SHARED/bench/lib/maketext.py" --out "$DIR/src" --mb "${TEXT_MB:-24}" --chapters 240 \
      --rows 10 --mid-rows 10 --slides 2 --small 1 >/dev/null
    soffice -env:UserInstallation="file://$DIR/lo-profile" --headless --norestore \
      --convert-to "doc:MS Word 97" --outdir "$DIR" "$DIR/src/book.fodt" >/dev/null 2>&1
    mv "$DIR/book.doc" "$DOC"
  fi
fi
[[ -x "$VEXTREL" ]] || { echo "no $VEXTREL: build first" >&2; exit 1; }

declare -A CMD=([vextrel]="$VEXTREL '$DOC'")
command -v catdoc >/dev/null && CMD[catdoc]="catdoc -w '$DOC'"
command -v antiword >/dev/null && CMD[antiword]="antiword -w 0 '$DOC'"

printf 'file: %s (%s bytes)\n' "$DOC" "$(stat -c %s "$DOC")"
printf '%-10s %10s %12s %12s\n' tool median_s peak_rss_MB out_bytes
for t in vextrel catdoc antiword; do
  [[ -n "${CMD[$t]:-}" ]] || continue
  rss=$( { /usr/bin/time -f '%M' bash -c "${CMD[$t]} > '$DIR/$t.txt'"; } 2>&1 | tail -n1)
  hyperfine -N --warmup 1 --runs 5 --export-json "$DIR/$t.json" "${CMD[$t]}" --output=null >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs 5 --export-json "$DIR/$t.json" "${CMD[$t]} > /dev/null" >/dev/null
  med=$(python3 -c "import json,sys;print('%.3f'%json.load(open(sys.argv[1]))['results'][0]['median'])" "$DIR/$t.json")
  printf '%-10s %10s %12s %12s\n' "$t" "$med" "$(awk -v k="$rss" 'BEGIN{printf "%.1f", k/1024}')" \
    "$(stat -c %s "$DIR/$t.txt")"
done
if [[ -s "$DIR/catdoc.txt" && -x "$SHARED/tools/textsim" ]]; then
  printf 'vextrel vs catdoc: '
  "$SHARED/tools/textsim" "$DIR/vextrel.txt" "$DIR/catdoc.txt"
fi
