#!/usr/bin/env bash
# Times vextrel on Office Open XML workbooks and presentations beside the peers: merely
# inflating the packages' entries (unzip -p, the floor for any reader) and xlsx2csv -a (every
# sheet of a workbook as CSV), then batch mode on the small sets.
#
#   bench/office.sh DIR
#
# DIR is the shared generator's output (../shared/bench/gen.sh DIR): big.xlsx, big.pptx,
# small/xlsx and small/pptx (2,000 files each). For each big file: hyperfine of vextrel,
# unzip -p and xlsx2csv -a (workbooks), then /usr/bin/time for the peak memory of each. For
# each small set: vextrel -r --json with -j <all cores>, as files per second. RUNS (default 5)
# runs per command.
# Needs: hyperfine, unzip, xlsx2csv (Debian packages), a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:?usage: bench/office.sh DIR}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-5}
CORES=$(nproc)
[ -x "$VEXTREL" ] || { echo "office.sh: build vextrel first (cmake -S . -B build && ninja -C build)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "office.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }

for f in big.xlsx big.pptx; do
  path=$DIR/$f
  [ -s "$path" ] || { echo "office.sh: no $path" >&2; continue; }
  echo "== $f: $(stat -c %s "$path") bytes, $(unzip -p "$path" | wc -c) bytes inflated"
  cmds=("'$VEXTREL' '$path' > /dev/null" "unzip -p '$path' > /dev/null")
  [[ $f == *.xlsx ]] && command -v xlsx2csv >/dev/null && cmds+=("xlsx2csv -a -d tab '$path' > /dev/null")
  hyperfine --warmup 1 --runs "$RUNS" --shell bash "${cmds[@]}"
  for c in "${cmds[@]}"; do
    /usr/bin/time -f "%e s, peak RSS %M KB: $c" bash -c "$c" 2>&1 | tail -1
  done
  echo "text: vextrel $("$VEXTREL" "$path" | wc -c) bytes"
done

for kind in xlsx pptx; do
  set_dir=$DIR/small/$kind
  [ -d "$set_dir" ] || { echo "office.sh: no $set_dir" >&2; continue; }
  n=$(find "$set_dir" -type f | wc -l)
  echo "== small/$kind: $n files, $(du -sb "$set_dir" | cut -f1) bytes"
  hyperfine --warmup 1 --runs "$RUNS" --shell bash --export-json "/tmp/office-bench-$kind.json" \
    "'$VEXTREL' -r -j $CORES --json '$set_dir' > /dev/null"
  median=$(python3 -c "import json,sys; print(json.load(open('/tmp/office-bench-$kind.json'))['results'][0]['median'])")
  python3 -c "print('files per second: %.0f' % ($n / $median))"
done
