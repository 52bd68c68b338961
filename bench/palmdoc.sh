#!/usr/bin/env bash
# Times vextrel beside txt2pdbdoc -d on a large compressed PalmDoc book.
#
#   bench/palmdoc.sh [WORKDIR] [TEXT_MB]
#
# Makes WORKDIR/text.txt (TEXT_MB of generated text, default 24) with the shared
# benchmark generator when it is there, else with a small generator of its own, then the
# book WORKDIR/big.pdb with txt2pdbdoc, and runs hyperfine on both decoders with the text
# written to standard output (redirected to /dev/null), then /usr/bin/time for peak memory.
# Needs: txt2pdbdoc, hyperfine (Debian packages) and a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
WORK=${1:-/tmp/vextrel-bench-pdb}
MB=${2:-24}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
mkdir -p "$WORK"
for tool in txt2pdbdoc hyperfine; do
  command -v "$tool" >/dev/null || { echo "palmdoc.sh: $tool is missing (apt-get install $tool)" >&2; exit 2; }
done
[ -x "$VEXTREL" ] || { echo "palmdoc.sh: build vextrel first (cmake -S . -B build && ninja -C build)" >&2; exit 2; }

if [ ! -s "$WORK/text.txt" ]; then
  GEN="$ROOT/../shared/bench/lib/maketext.py"
  if [ -f "$GEN" ]; then
    python3 "$GEN" --out "$WORK/src" --mb "$MB" >/dev/null
    cp "$WORK/src/text.txt" "$WORK/text.txt"
  else
    python3 - "$WORK/text.txt" "$MB" <<'PY'
import random, sys
random.seed(7)
words = [''.join(random.choice('etaoinshrdlucmfwypvbgkqjxz') for _ in range(random.randint(1, 9))) for _ in range(5000)]
target = int(float(sys.argv[2]) * 1e6)
with open(sys.argv[1], 'w') as f:
    size = 0
    while size < target:
        para = ' '.join(random.choice(words) for _ in range(random.randint(20, 120))) + '.\n\n'
        f.write(para)
        size += len(para)
PY
  fi
fi
[ -s "$WORK/big.pdb" ] || txt2pdbdoc "Vextrel benchmark book" "$WORK/text.txt" "$WORK/big.pdb"
ls -l "$WORK/text.txt" "$WORK/big.pdb"

hyperfine --warmup 1 --runs 10 --shell bash \
  "txt2pdbdoc -d '$WORK/big.pdb' /dev/stdout > /dev/null" \
  "'$VEXTREL' '$WORK/big.pdb' > /dev/null" \
  --export-json "$WORK/palmdoc.json"

for cmd in "txt2pdbdoc -d $WORK/big.pdb /dev/stdout" "$VEXTREL $WORK/big.pdb"; do
  /usr/bin/time -f "%e s, peak RSS %M KB: $cmd" bash -c "$cmd > /dev/null" 2>&1 | tail -1
done
# The text must be the book's, byte for byte (txt2pdbdoc -d writes what the book holds;
# the generated text is UTF-8, which vextrel reads as such with --ansi-codepage 65001).
if cmp -s <("$VEXTREL" --ansi-codepage 65001 "$WORK/big.pdb") <(txt2pdbdoc -d "$WORK/big.pdb" /dev/stdout); then
  echo "output identical to txt2pdbdoc -d"
else
  echo "output differs from txt2pdbdoc -d"
fi
