#!/usr/bin/env bash
# Times vextrel on a large EPUB and a large FictionBook beside pandoc -t plain and, for the
# EPUB, beside merely inflating the package's entries (unzip -p), the floor for any reader.
#
#   bench/ebooks.sh DIR [FILE...]
#
# DIR holds big.epub and big.fb2 (../shared/bench/gen.sh DIR makes them). FILE... restricts
# the run to some of them. For each file: one hyperfine run of every command (RUNS runs each,
# default 2: pandoc takes 100 s on big.epub; NO_PANDOC=1 leaves it out), then /usr/bin/time
# for the peak memory of each command, and the size of the book's XML for comparison.
# Needs: hyperfine, unzip, pandoc (Debian packages) and a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:?usage: bench/ebooks.sh DIR [FILE...]}
shift
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-2}
[ -x "$VEXTREL" ] || { echo "ebooks.sh: build vextrel first (tools/build.sh)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "ebooks.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(big.epub big.fb2)

for f in "${files[@]}"; do
  path=$DIR/$f
  [ -s "$path" ] || { echo "ebooks.sh: no $path" >&2; continue; }
  cmds=("'$VEXTREL' '$path' > /dev/null")
  case $f in
    *.epub)
      xml=$( (unzip -p "$path" '*.xhtml' '*.opf' 2>/dev/null || true) | wc -c)
      cmds+=("unzip -p '$path' > /dev/null")
      ;;
    *) xml=$(stat -c %s "$path") ;;
  esac
  [ "${NO_PANDOC:-0}" = 1 ] || { command -v pandoc >/dev/null && cmds+=("pandoc -t plain --wrap=none '$path' > /dev/null"); }
  echo "== $f: $(stat -c %s "$path") bytes, $xml bytes of XML"
  hyperfine --warmup 1 --runs "$RUNS" --shell bash "${cmds[@]}" --export-json "${BENCH_OUT:-/tmp}/$f.bench.json"
  for c in "${cmds[@]}"; do
    /usr/bin/time -f "%e s, peak RSS %M KB: $c" bash -c "$c" 2>&1 | tail -1
  done
  echo "text: vextrel $("$VEXTREL" "$path" | wc -c) bytes"
done
