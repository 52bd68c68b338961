#!/usr/bin/env bash
# Times vextrel on large Word XML and OpenDocument packages beside the peer tools and beside
# merely inflating the packages' entries (unzip -p), which is the floor for any reader.
#
#   bench/packages.sh DIR [FILE...]
#
# DIR holds big.docx, big.odt and big.ods (../shared/bench/gen.sh DIR makes them; with
# ONLY="big.docx big.odt big.ods" it makes only these). FILE... restricts the run to some of
# them. For each file: hyperfine of vextrel, unzip -p and the peers that finish in reasonable
# time (docx2txt for .docx; odt2txt only when SLOW_PEERS=1, it takes minutes on big files;
# pandoc -t plain when SLOW_PEERS=1), then /usr/bin/time for the peak memory of each.
# Needs: hyperfine, unzip (Debian packages), docx2txt / odt2txt / pandoc for the peers, and a
# release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:?usage: bench/packages.sh DIR [FILE...]}
shift
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-5}
[ -x "$VEXTREL" ] || { echo "packages.sh: build vextrel first (cmake -S . -B build && ninja -C build)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "packages.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(big.docx big.odt big.ods)

for f in "${files[@]}"; do
  path=$DIR/$f
  [ -s "$path" ] || { echo "packages.sh: no $path" >&2; continue; }
  case $f in
    *.docx) main=word/document.xml ;;
    *) main=content.xml ;;
  esac
  echo "== $f: $(stat -c %s "$path") bytes, $main $(unzip -p "$path" "$main" | wc -c) bytes inflated"
  cmds=("'$VEXTREL' '$path' > /dev/null" "unzip -p '$path' > /dev/null")
  case $f in
    *.docx) command -v docx2txt >/dev/null && cmds+=("docx2txt < '$path' > /dev/null") ;;
    *) [ "${SLOW_PEERS:-0}" = 1 ] && command -v odt2txt >/dev/null && cmds+=("odt2txt '$path' > /dev/null") ;;
  esac
  [ "${SLOW_PEERS:-0}" = 1 ] && command -v pandoc >/dev/null && [[ $f != *.ods ]] &&
    cmds+=("pandoc -t plain --wrap=none '$path' > /dev/null")
  hyperfine --warmup 1 --runs "$RUNS" --shell bash "${cmds[@]}" --export-json "$DIR/$f.bench.json"
  for c in "${cmds[@]}"; do
    /usr/bin/time -f "%e s, peak RSS %M KB: $c" bash -c "$c" 2>&1 | tail -1
  done
  echo "text: vextrel $("$VEXTREL" "$path" | wc -c) bytes"
done
