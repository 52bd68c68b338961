#!/usr/bin/env bash
# Times batch mode on many small files beside cat of the same files (the floor), and
# records the peak memory of the parent process as the number of files grows.
#
#   bench/batch.sh DIR [WORK]
#
# DIR is the shared generator's output (../shared/bench/gen.sh DIR); its small/docx,
# small/odt (and small/pdf, when this build reads PDF) sets of 2,000 files each are read as
# they are, and copied ten times over into WORK (default: a temporary folder, removed at the
# end) for 20,000 files per format. Each set runs with -j 1, -j 4 and -j <all cores>
# (vextrel -r --json > /dev/null), beside `find | xargs cat > /dev/null`. The parent's peak
# resident memory (VmHWM) is sampled for each set size. RUNS (default 5) runs per command;
# BASELINE=path/to/vextrel times another build beside this one.
# Needs: hyperfine (Debian package), a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:?usage: bench/batch.sh DIR [WORK]}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-5}
CORES=$(nproc)
[ -x "$VEXTREL" ] || { echo "batch.sh: build vextrel first (tools/build.sh)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "batch.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
if [ -n "${2:-}" ]; then
  WORK=$2
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d /tmp/vextrel-batch-bench.XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
fi

formats=(docx odt)
pdf=$(ls "$DIR/small/pdf" 2>/dev/null | head -1 || true)
if [ -n "$pdf" ] && "$VEXTREL" "$DIR/small/pdf/$pdf" > /dev/null 2>&1; then formats+=(pdf); fi

# The parent's peak resident memory (kB): sampled from /proc while the run lasts.
parent_peak() {
  "$@" > /dev/null 2>&1 &
  local pid=$! peak=0 v
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$v" ] && peak=$v
    sleep 0.02
  done
  wait "$pid" || true
  echo "$peak"
}

for f in "${formats[@]}"; do
  small=$DIR/small/$f
  [ -d "$small" ] || { echo "batch.sh: no $small" >&2; continue; }
  copies=$WORK/$f
  if [ ! -d "$copies" ]; then
    for i in 0 1 2 3 4 5 6 7 8 9; do
      mkdir -p "$copies/$i"
      cp "$small"/* "$copies/$i/"
    done
  fi
  for set in "$small" "$copies"; do
    n=$(find "$set" -type f | wc -l)
    echo "== $f: $n files, $(du -sh "$set" | cut -f1)"
    cmds=("find '$set' -type f -print0 | xargs -0 cat > /dev/null")
    for j in 1 4 "$CORES"; do
      cmds+=("'$VEXTREL' -r --json -j $j '$set' > /dev/null 2>&1")
      [ -n "${BASELINE:-}" ] && cmds+=("'$BASELINE' -r --json -j $j '$set' > /dev/null 2>&1")
    done
    hyperfine --warmup 1 --runs "$RUNS" --style basic "${cmds[@]}" 2>&1 | grep -v "^ *$" || true
    echo "parent peak RSS, -j $CORES: $(parent_peak "$VEXTREL" -r --json -j "$CORES" "$set") kB"
  done
done
