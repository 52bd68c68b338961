#!/usr/bin/env bash
# Times vextrel on large binary Excel and PowerPoint files beside the peer tools: catdoc's
# xls2csv for .xls, LibreOffice's headless conversion (to .xlsx / .pptx) for both.
#
#   bench/office-binary.sh DIR [FILE...]
#
# DIR holds big.xls and big.ppt (../shared/bench/gen.sh DIR makes them from big.ods and
# big.odp). FILE... restricts the run to some of them. For each file: hyperfine of vextrel and
# the peers (LibreOffice with fewer runs: it takes seconds), then /usr/bin/time for the peak
# memory of each. Results and LibreOffice's output go to $OUT (default /tmp/vextrel-office-bench).
# Needs: hyperfine, catdoc (xls2csv), LibreOffice (Debian packages), and a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:?usage: bench/office-binary.sh DIR [FILE...]}
shift
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-5}
LO_RUNS=${LO_RUNS:-2}
OUT=${OUT:-/tmp/vextrel-office-bench}
[ -x "$VEXTREL" ] || { echo "office-binary.sh: build vextrel first (cmake -S . -B build && ninja -C build)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "office-binary.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
mkdir -p "$OUT"
# LibreOffice in a profile of its own, so that it neither waits for nor disturbs another instance.
LO="soffice -env:UserInstallation=file://$OUT/profile --headless"
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(big.xls big.ppt)

for f in "${files[@]}"; do
  path=$DIR/$f
  [ -s "$path" ] || { echo "office-binary.sh: no $path" >&2; continue; }
  echo "== $f: $(stat -c %s "$path") bytes"
  cmds=("'$VEXTREL' '$path' > /dev/null")
  case $f in
    *.xls)
      command -v xls2csv >/dev/null && cmds+=("xls2csv -q 0 -d utf-8 '$path' > /dev/null")
      lo="$LO --convert-to xlsx --outdir '$OUT' '$path' > /dev/null 2>&1"
      ;;
    *) lo="$LO --convert-to pptx --outdir '$OUT' '$path' > /dev/null 2>&1" ;;
  esac
  hyperfine --warmup 1 --runs "$RUNS" --shell bash "${cmds[@]}" --export-json "$OUT/$f.bench.json"
  if command -v soffice >/dev/null; then
    hyperfine --warmup 1 --runs "$LO_RUNS" --shell bash "$lo" --export-json "$OUT/$f.lo.bench.json"
    cmds+=("$lo")
  fi
  for c in "${cmds[@]}"; do
    /usr/bin/time -f "%e s, peak RSS %M KB: $c" bash -c "$c" 2>&1 | tail -1
  done
  echo "text: vextrel $("$VEXTREL" "$path" | wc -c) bytes"
done
