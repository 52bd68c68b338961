#!/usr/bin/env bash
# The server under load over loopback: wrk PUTs the generator's small documents to /tika at
# concurrency 1, 16 and 64 (each run bounded in time and in count), beside `vextrel -r` over the same files;
# then /health while 10,000 idle connections are open. Prints requests per second, p50/p99
# latency and the peak memory of the server with its workers.
#
#   bench/server.sh [VEXTREL] [CORPUS]     (defaults: build/vextrel, ../bench-corpus)
#   DURATION=10s REQUESTS=200000 JOBS=N FILES=500 KINDS="docx pdf" IDLE=10000
# Needs wrk (Debian wrk) and python3. Everything listens on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
vextrel=$(readlink -f "${1:-build/vextrel}")
corpus=${2:-../bench-corpus}
duration=${DURATION:-10s}
jobs=${JOBS:-$(nproc)}
files=${FILES:-500}
kinds=${KINDS:-docx pdf}
idle=${IDLE:-10000}
requests=${REQUESTS:-200000}  # answers at most per run
command -v wrk >/dev/null || { echo "bench/server.sh: wrk is needed (apt-get install wrk)" >&2; exit 1; }
work=$(mktemp -d /tmp/vextrel-bench-server.XXXXXX)
server_pid=
sampler_pid=
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_server: starts the server on a free port; sets server_pid and port.
start_server() {
  "$vextrel" serve --listen 127.0.0.1:0 --jobs "$jobs" --queue 4096 "$@" 2>"$work/server.log" &
  server_pid=$!
  port=
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { cat "$work/server.log" >&2; exit 1; }
}
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=
}

# Resident memory of the server and its workers in kB.
rss_kb() {
  local kb=0 v
  for p in "$server_pid" $(pgrep -P "$server_pid" || true); do
    v=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    kb=$((kb + ${v:-0}))
  done
  echo "$kb"
}

# Peak resident memory of the server and its workers, sampled every 50 ms into $work/peak.
sample_memory() {
  local peak=0 kb
  while kill -0 "$server_pid" 2>/dev/null; do
    kb=$(rss_kb)
    [ "$kb" -gt "$peak" ] && peak=$kb && echo "$peak" >"$work/peak"
    sleep 0.05
  done
}

printf '%-5s %-11s %10s %9s %9s %10s %s\n' kind concurrency req/s p50 p99 peak-MB "health median/worst"
for kind in $kinds; do
  dir="$corpus/small/$kind"
  [ -d "$dir" ] || { echo "bench/server.sh: no $dir (shared/bench/gen.sh makes it)" >&2; continue; }
  find "$(readlink -f "$dir")" -name "*.$kind" | sort | awk -v n="$files" 'NR <= n' >"$work/list"
  n=$(wc -l <"$work/list")
  # wrk cycles through the files' bodies.
  cat >"$work/put.lua" <<EOF
local bodies = {}
for path in io.lines("$work/list") do
  local f = io.open(path, "rb")
  bodies[#bodies + 1] = f:read("*a")
  f:close()
end
local i = 0
request = function()
  i = i % #bodies + 1
  return wrk.format("PUT", "/tika", {["Content-Type"] = "application/octet-stream"}, bodies[i])
end
-- At most this many answers a thread (the run is bounded in count as well as in time).
local done, most = 0, tonumber(os.getenv("WRK_MOST") or "0")
response = function()
  done = done + 1
  if most > 0 and done >= most then wrk.thread:stop() end
end
EOF
  start_server
  echo 0 >"$work/peak"
  sample_memory &
  sampler_pid=$!
  for c in 1 16 64; do
    threads=$((c < 4 ? c : 4))
    # /health while the documents are read: one probe every 100 ms.
    secs=${duration%s}
    [ "$secs" != "$duration" ] || secs=$((${duration%m} * 60))
    python3 bench/server_health.py "$port" --during "$secs" >"$work/health" &
    probe_pid=$!
    out=$(WRK_MOST=$((requests / threads)) wrk -t "$threads" -c "$c" -d "$duration" --latency -s "$work/put.lua" \
      "http://127.0.0.1:$port/tika")
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out" | tr '\n' ' ')
    total=$(awk '/requests in/ {print $1}' <<<"$out")
    # wrk divides by the whole duration: a run that reached the count is understated.
    [ "${total:-0}" -ge $((requests / threads * threads)) ] && errors="$errors(count reached: req/s understated)"
    wait "$probe_pid" || true
    printf '%-5s %-11s %10s %9s %9s %10s %-22s %s\n' "$kind" "$c" "$rps" "$p50" "$p99" \
      "$(($(cat "$work/peak") / 1024))" "$(cat "$work/health")" "$errors"
  done
  stop_server
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=
  # The same files through the command line's batch mode.
  mkdir -p "$work/cli"
  rm -f "$work/cli"/*
  while read -r f; do ln -s "$f" "$work/cli/"; done <"$work/list"
  start=$(date +%s.%N)
  "$vextrel" -r -j "$jobs" "$work/cli" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v n="$n" -v s="$start" -v e="$end" -v k="$kind" \
    'BEGIN { printf "%-5s %-11s %10.0f   (vextrel -r -j over %d files: %.3f ms a file)\n", k, "vextrel -r", n / (e - s), n, 1000 * (e - s) / n }'
done

# /health while many idle connections are open.
start_server
python3 bench/server_health.py "$port" --idle "$idle" --pid "$server_pid"
stop_server
