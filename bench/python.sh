#!/usr/bin/env bash
# Times the Python package beside the command line on the same files, in one session:
# big.docx, big.pdf and big.xlsx through extract (from a path and from bytes) beside
# `vextrel FILE`, and the 2,000 small docx files through a loop of extract (one thread),
# extract on a thread per core, and extract_many (worker processes; the folder, and the list
# of its files) beside `vextrel -r --json` with -j 1 and with every core. Each group also
# times a bare interpreter (`python3 -c pass`) and `python3 -c 'import vextrel'`: the
# interpreter's start, which every Python command pays once, and the package's import.
#
#   bench/python.sh [DIR]
#
# DIR is the shared generator's output (default /work/bench-corpus: big.docx, big.pdf,
# big.xlsx, small/docx). RUNS (default 5) runs per command; the commands of a group take
# turns, run by run, so that a change of the machine's load falls on all of them alike. Each
# row gives the median wall, user and system time (user and system: the process and the
# workers it waited for), the peak resident memory (of the largest process of the run), the
# wall time against the command line's row of its group ("vs CLI") and the same with the
# group's bare-interpreter median taken off the Python rows' wall time ("start excl."): the
# package's own cost beside the command line's, the interpreter's start left out. Needs a
# release build with the package (tools/test.sh, or cmake -DVEXTREL_PYTHON=ON) in build/.
# ONLY=big, small or inprocess runs that part alone (the big files, the small set, the
# in-process times). BEFORE=DIR (a folder holding another build's vextrel package, e.g.
# build/python of an older checkout) adds its extract rows to the big files' groups, for a
# before-and-after in the same run.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
DIR=${1:-/work/bench-corpus}
RUNS=${RUNS:-5}
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
PY=${PYTHON:-/usr/bin/python3}
export PYTHONPATH=$ROOT/build/python${PYTHONPATH:+:$PYTHONPATH}
[ -x "$VEXTREL" ] || { echo "python.sh: build vextrel first (tools/test.sh)" >&2; exit 2; }
"$PY" -c 'import vextrel' 2>/dev/null || { echo "python.sh: no vextrel package in build/python (configure with -DVEXTREL_PYTHON=ON)" >&2; exit 2; }
SMALL=$DIR/small/docx
[ -d "$SMALL" ] || { echo "python.sh: $SMALL is missing (../shared/bench/gen.sh $DIR)" >&2; exit 2; }
ONLY=${ONLY:-}
case "$ONLY" in ''|big|small|inprocess) ;; *) echo "python.sh: ONLY is big, small or inprocess" >&2; exit 2 ;; esac
BEFORE=${BEFORE:-}
if [ -n "$BEFORE" ]; then
  [ -d "$BEFORE" ] || { echo "python.sh: BEFORE=$BEFORE is no folder" >&2; exit 2; }
  BEFORE=$(cd "$BEFORE" && pwd)
  PYTHONPATH=$BEFORE "$PY" -c 'import vextrel' || { echo "python.sh: no vextrel package in $BEFORE" >&2; exit 2; }
fi
export DIR SMALL VEXTREL PY RUNS ONLY BEFORE

"$PY" - <<'PYEOF'
import os, statistics, subprocess, time

DIR, SMALL, VEXTREL, PY = (os.environ[k] for k in ("DIR", "SMALL", "VEXTREL", "PY"))
RUNS = int(os.environ["RUNS"])
ONLY = os.environ["ONLY"]
BEFORE = os.environ["BEFORE"]
CORES = os.cpu_count()


def run(argv):
    """(wall s, user s, system s, peak KB) of one run, standard output discarded."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode not in (0, 1):
        raise SystemExit(f"python.sh: {argv} failed ({p.returncode})")
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


BARE = "python3 -c pass"
START = "python3 -c 'import vextrel'"


def group(title, rows, base):
    """rows: [(name, argv)]; base: the name of the command line's row. The bare interpreter's
    row is added first; "start excl." takes its median off the wall time of every row that
    starts Python (its argv begins with PY)."""
    rows = [(BARE, py("pass"))] + rows
    print(f"== {title}")
    got = {name: [] for name, _ in rows}
    for name, argv in rows:  # a warm-up round
        run(argv)
    for _ in range(RUNS):
        for name, argv in rows:
            got[name].append(run(argv))
    ref = statistics.median(w for w, _, _, _ in got[base])
    bare = statistics.median(w for w, _, _, _ in got[BARE])
    print(f"   {'':34} {'wall ms':>9} {'user ms':>9} {'sys ms':>8} {'peak MB':>8} {'vs CLI':>7} {'start excl.':>11}")
    for name, argv in rows:
        wall = statistics.median(w for w, _, _, _ in got[name])
        user = statistics.median(u for _, u, _, _ in got[name])
        system = statistics.median(s for _, _, s, _ in got[name])
        peak = max(m for _, _, _, m in got[name]) / 1024
        line = f"   {name:34} {wall * 1000:9.1f} {user * 1000:9.1f} {system * 1000:8.1f} {peak:8.1f}"
        if name == BARE or name == START:
            print(line)
            continue
        line += f" {wall / ref * 100 - 100:+6.0f}%"
        if argv[0] == PY and name != base:
            line += f" {(wall - bare) / ref * 100 - 100:+10.0f}%"
        print(line)


def py(code, before=False):
    # The other package goes first on the path, ahead of this build's.
    return [PY, "-c", (f"import sys; sys.path.insert(0, {BEFORE!r}); " if before else "") + code]


start = (START, py("import vextrel"))
for name in ("big.docx", "big.pdf", "big.xlsx") if ONLY in ("", "big") else ():
    path = os.path.join(DIR, name)
    if not os.path.exists(path):
        print(f"== {name}: missing, passed over")
        continue
    rows = [start, (f"vextrel {name}", [VEXTREL, path])]
    for before in (False, True) if BEFORE else (False,):
        tag = " (BEFORE)" if before else ""
        rows += [(f"extract(path){tag}", py(f"import vextrel; vextrel.extract({path!r})", before)),
                 (f"extract(bytes){tag}",
                  py(f"import vextrel; vextrel.extract(open({path!r}, 'rb').read())", before))]
    group(f"{name} ({os.path.getsize(path) >> 20} MB), {CORES} cores", rows, f"vextrel {name}")

paths = f"[os.path.join({SMALL!r}, f) for f in sorted(os.listdir({SMALL!r}))]"
loop = f"import os, vextrel\nfor p in {paths}: vextrel.extract(p)"
threads = (f"import os, vextrel, concurrent.futures as cf\n"
           f"with cf.ThreadPoolExecutor({CORES}) as ex:\n    for d in ex.map(vextrel.extract, {paths}): pass")


def many(source, jobs):
    return f"import os, vextrel\nfor p, d in vextrel.extract_many({source}, jobs={jobs}): pass"


count = len(os.listdir(SMALL))
for jobs in (1, CORES) if ONLY in ("", "small") else ():
    rows = [(f"vextrel -j {jobs} -r --json", [VEXTREL, "-j", str(jobs), "-r", "--json", SMALL])]
    if jobs == 1:
        rows.append(("extract loop (1 thread)", py(loop)))
    else:
        rows.append((f"extract, {CORES} threads", py(threads)))
    rows += [(f"extract_many(folder, jobs={jobs})", py(many(repr(SMALL), jobs))),
             (f"extract_many(paths, jobs={jobs})", py(many(paths, jobs)))]
    group(f"{count} small docx files, {jobs} job(s)", rows, rows[0][0])

if ONLY not in ("", "inprocess"):
    raise SystemExit(0)
print("== in-process time per call (no interpreter start), best of 5")
import vextrel


def best(f, n=5):
    t = []
    for _ in range(n):
        s = time.perf_counter()
        f()
        t.append(time.perf_counter() - s)
    return min(t)


for name in ("big.docx", "big.pdf", "big.xlsx"):
    path = os.path.join(DIR, name)
    if os.path.exists(path):
        print(f"   extract({name}) {best(lambda: vextrel.extract(path)) * 1000:27.1f} ms")
files = [os.path.join(SMALL, f) for f in sorted(os.listdir(SMALL))]
print(f"   extract x {len(files)} small (1 thread) {best(lambda: [vextrel.extract(p) for p in files]) * 1000:13.1f} ms")
for jobs in (1, CORES):
    print(f"   extract_many(folder, jobs={jobs}) {best(lambda: list(vextrel.extract_many(SMALL, jobs=jobs))) * 1000:16.1f} ms")
PYEOF
