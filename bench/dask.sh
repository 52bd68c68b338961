#!/usr/bin/env bash
# Times vextrel.dask.read_documents on a local cluster of 2, 4 and 8 worker processes (one
# thread each) over the shared generator's 2,000 small docx files copied ten times (20,000
# files), beside extract_many(jobs=8) and `vextrel -r -j8 --json`, in one session. Gives files
# per second, and the scheduler's cost per partition: the same partitions through a task that
# reads nothing (per partition, times the workers: the time a worker spends on a partition
# besides reading it).
#
#   bench/dask.sh [DIR]
#
# DIR is the shared generator's output (default /work/bench-data: small/docx). The copies are
# made (hard links where the file system allows) in $WORK (default /tmp/vextrel-dask-bench).
# PARTITION (default 64) files per task. Needs a release build with the package in build/ and
# Dask with its distributed scheduler (python3-dask, python3-distributed).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:-/work/bench-data}
WORK=${WORK:-/tmp/vextrel-dask-bench}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
PY=${PYTHON:-/usr/bin/python3}
export PYTHONPATH=$ROOT/build/python${PYTHONPATH:+:$PYTHONPATH}
[ -x "$VEXTREL" ] || { echo "dask.sh: build vextrel first (tools/test.sh)" >&2; exit 2; }
"$PY" -c 'import vextrel.dask, distributed' || { echo "dask.sh: needs the package in build/python and Dask" >&2; exit 2; }
SMALL=$DIR/small/docx
[ -d "$SMALL" ] || { echo "dask.sh: $SMALL is missing (../shared/bench/gen.sh $DIR)" >&2; exit 2; }
for i in 0 1 2 3 4 5 6 7 8 9; do
  if [ ! -d "$WORK/$i" ]; then
    mkdir -p "$WORK/$i"
    cp -l "$SMALL"/* "$WORK/$i"/ 2>/dev/null || cp "$SMALL"/* "$WORK/$i"/
  fi
done
FILES=$(find "$WORK" -type f | wc -l)
echo "== $FILES small docx files, $(nproc) cores, ${PARTITION:-64} files per partition"

start=$(date +%s.%N)
"$VEXTREL" -r -j8 --json "$WORK" >/dev/null
end=$(date +%s.%N)
"$PY" -c "import sys; t = $end - $start; print(f'vextrel -r -j8 --json      {t:7.2f} s  {$FILES / t:7.0f} files/s')"

# Dask's worker processes are spawned: they import the main module, so it is a file with a
# main guard.
SCRIPT=$(mktemp /tmp/vextrel-dask-bench.XXXXXX.py)
trap 'rm -f "$SCRIPT"' EXIT
cat > "$SCRIPT" <<'EOF'
import logging, os, time
import distributed
import dask.bag
import vextrel, vextrel.dask


def size(record):
    return len(record["text"] or "")


def nothing(paths):
    return [len(paths)]


def main():
    work = os.environ["WORK"]
    partition = int(os.environ["PARTITION"])
    t = time.perf_counter()
    n = sum(1 for _ in vextrel.extract_many(work, jobs=8))
    t = time.perf_counter() - t
    print(f"extract_many(jobs=8)       {t:7.2f} s  {n / t:7.0f} files/s", flush=True)
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(work) for f in fs)
    for workers in (2, 4, 8):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster):
            dask.bag.from_sequence([1, 2], npartitions=2).sum().compute()  # the workers are up
            t = time.perf_counter()
            bag = vextrel.dask.read_documents([work], partition_size=partition)
            parts = bag.npartitions
            total = bag.map(size).sum().compute()
            t = time.perf_counter() - t
            e = time.perf_counter()
            dask.bag.from_sequence(files, partition_size=partition).map_partitions(nothing).sum().compute()
            e = time.perf_counter() - e
            print(f"read_documents, {workers} workers  {t:7.2f} s  {len(files) / t:7.0f} files/s  "
                  f"({parts} partitions, {total} characters; scheduler {1000 * e * workers / parts:.1f} ms "
                  "per partition)", flush=True)


if __name__ == "__main__":
    main()
EOF
WORK=$WORK PARTITION=${PARTITION:-64} "$PY" "$SCRIPT"
