#!/usr/bin/env bash
# Times the RTF and HTML readers on the shared generator's big.rtf and big.html beside
# `pandoc -f rtf`, `w3m -dump` and `html2text`, and the Word binary reader on big.doc (the same
# book), all in one hyperfine run.
#
# Usage: bench/rtfhtml.sh [DIR]
#   DIR (default /work/bench-data) holds big.rtf, big.html and big.doc made by
#   ../shared/bench/gen.sh. Needs hyperfine and /usr/bin/time; pandoc, w3m and html2text (Debian
#   packages pandoc, w3m, html2text) are timed when installed. NO_PANDOC=1 leaves pandoc out (it
#   takes about a minute and 6 GB of memory per run). VEXTREL (default build/vextrel) is the
#   tool under test. RUNS (default 3) runs per command, no warm-up: the files are read once for
#   the peak memory first, which puts them in the page cache.
# Prints peak RSS and output size per command, hyperfine's table, and the word-level agreement
# of vextrel's texts with the book's source text.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$HERE")"
SHARED="$ROOT/../shared"
VEXTREL="${VEXTREL:-$ROOT/build/vextrel}"
DIR="${1:-/work/bench-data}"
OUT="${BENCH_OUT:-/tmp/vextrel-bench-rtfhtml}"
RUNS="${RUNS:-3}"
mkdir -p "$OUT"
[[ -x "$VEXTREL" ]] || { echo "no $VEXTREL: build first" >&2; exit 1; }
for f in big.rtf big.html big.doc; do
  [[ -s "$DIR/$f" ]] || { echo "no $DIR/$f (make it with ../shared/bench/gen.sh)" >&2; exit 1; }
done
export LC_ALL=C.UTF-8

names=() cmds=()
add() { names+=("$1"); cmds+=("$2"); }
add vextrel-rtf "'$VEXTREL' '$DIR/big.rtf'"
add vextrel-html "'$VEXTREL' '$DIR/big.html'"
add vextrel-doc "'$VEXTREL' '$DIR/big.doc'"
if command -v pandoc >/dev/null && [[ -z "${NO_PANDOC:-}" ]]; then
  add pandoc-rtf "pandoc -f rtf -t plain --wrap=none '$DIR/big.rtf'"
fi
command -v w3m >/dev/null && add w3m-html "w3m -dump -T text/html '$DIR/big.html'"
command -v html2text >/dev/null && add html2text-html "html2text '$DIR/big.html'"

printf '%-16s %12s %12s\n' command peak_rss_MB out_bytes
for i in "${!names[@]}"; do
  rss=$( { /usr/bin/time -f '%M' bash -c "${cmds[$i]} > '$OUT/${names[$i]}.txt'"; } 2>&1 | tail -n1)
  printf '%-16s %12s %12s\n' "${names[$i]}" "$(awk -v k="$rss" 'BEGIN{printf "%.1f", k/1024}')" \
    "$(stat -c %s "$OUT/${names[$i]}.txt")"
done

args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]} > /dev/null"); done
hyperfine --warmup 0 --runs "$RUNS" --export-markdown "$OUT/hyperfine.md" --export-json "$OUT/hyperfine.json" \
  "${args[@]}" >/dev/null
cat "$OUT/hyperfine.md"

if [[ -x "$SHARED/tools/textsim" && -s "$DIR/src/text.txt" ]]; then
  for t in vextrel-rtf vextrel-html vextrel-doc; do
    printf '%-14s vs source text: ' "$t"
    "$SHARED/tools/textsim" "$DIR/src/text.txt" "$OUT/$t.txt" | tail -n1
  done
fi
