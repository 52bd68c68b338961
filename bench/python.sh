#!/usr/bin/env bash
# Times the Python package beside the command line on the same files, in one session:
# big.docx through extract (from a path and from bytes) beside `vextrel big.docx`, and the
# 2,000 small docx files through a loop of extract (one thread), extract on a thread per
# core, and extract_many (worker processes, one per core) beside `vextrel -r --json` with
# -j 1 and with every core. A bare `python3 -c 'import vextrel'` is timed too: the
# interpreter's start, which every Python command pays once.
#
#   bench/python.sh [DIR]
#
# DIR is the shared generator's output (default /work/bench-data: big.docx, small/docx).
# RUNS (default 5) runs per command. Needs hyperfine and a release build with the package
# (tools/test.sh, or cmake -DVEXTREL_PYTHON=ON) in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:-/work/bench-data}
RUNS=${RUNS:-5}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
PY=${PYTHON:-/usr/bin/python3}
export PYTHONPATH=$ROOT/build/python${PYTHONPATH:+:$PYTHONPATH}
[ -x "$VEXTREL" ] || { echo "python.sh: build vextrel first (tools/test.sh)" >&2; exit 2; }
"$PY" -c 'import vextrel' 2>/dev/null || { echo "python.sh: no vextrel package in build/python (configure with -DVEXTREL_PYTHON=ON)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "python.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
BIG=$DIR/big.docx
SMALL=$DIR/small/docx
[ -f "$BIG" ] && [ -d "$SMALL" ] || { echo "python.sh: $BIG or $SMALL is missing (../shared/bench/gen.sh $DIR)" >&2; exit 2; }
CORES=$(nproc)
export BIG SMALL

echo "== big.docx ($(du -h "$BIG" | cut -f1)), $CORES cores"
hyperfine -N -w 2 -r "$RUNS" \
  -n 'python3 (start only)' "$PY -c 'import vextrel'" \
  -n 'vextrel big.docx' "$VEXTREL $BIG" \
  -n 'extract(path)' "$PY -c 'import os, vextrel; vextrel.extract(os.environ[\"BIG\"])'" \
  -n 'extract(bytes)' "$PY -c 'import os, vextrel; vextrel.extract(open(os.environ[\"BIG\"], \"rb\").read())'"

echo "== $(ls "$SMALL" | wc -l) small docx files"
LOOP='import os, vextrel
d = os.environ["SMALL"]
for f in sorted(os.listdir(d)):
    vextrel.extract(os.path.join(d, f))'
THREADS='import os, vextrel, concurrent.futures as cf
d = os.environ["SMALL"]
paths = [os.path.join(d, f) for f in sorted(os.listdir(d))]
with cf.ThreadPoolExecutor(os.cpu_count()) as ex:
    for doc in ex.map(vextrel.extract, paths): pass'
MANY='import os, vextrel
d = os.environ["SMALL"]
paths = [os.path.join(d, f) for f in sorted(os.listdir(d))]
for path, doc in vextrel.extract_many(paths, jobs=int(os.environ["JOBS"])): pass'
hyperfine -w 1 -r "$RUNS" \
  -n 'vextrel -j 1 -r --json' "$VEXTREL -j 1 -r --json $SMALL > /dev/null" \
  -n 'extract loop (1 thread)' "$PY -c '$LOOP'" \
  -n 'extract_many jobs=1' "JOBS=1 $PY -c '$MANY'" \
  -n "vextrel -j $CORES -r --json" "$VEXTREL -j $CORES -r --json $SMALL > /dev/null" \
  -n "extract, $CORES threads" "$PY -c '$THREADS'" \
  -n "extract_many jobs=$CORES" "JOBS=$CORES $PY -c '$MANY'"

echo "== in-process time per call (no interpreter start), best of 5"
"$PY" - <<'PYEOF'
import os, time, vextrel
def best(f, n=5):
    t = []
    for _ in range(n):
        s = time.perf_counter(); f(); t.append(time.perf_counter() - s)
    return min(t)
big = os.environ["BIG"]
d = os.environ["SMALL"]
paths = [os.path.join(d, f) for f in sorted(os.listdir(d))]
print(f"extract(big.docx)            {best(lambda: vextrel.extract(big)) * 1000:8.1f} ms")
print(f"extract x {len(paths)} small (1 thread) {best(lambda: [vextrel.extract(p) for p in paths]) * 1000:8.1f} ms")
print(f"extract_many x {len(paths)} small       {best(lambda: list(vextrel.extract_many(paths))) * 1000:8.1f} ms")
PYEOF
