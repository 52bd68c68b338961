"""Times GET /health of a server on 127.0.0.1 (for bench/server.sh).

  server_health.py PORT --during SECONDS     probes every 100 ms for that long
  server_health.py PORT --idle N --pid PID   opens N idle connections first, then 20 probes,
                                             and reports the memory of PID and its children
"""
import argparse
import glob
import http.client
import resource
import socket
import time


def probe(port):
    t = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", "/health")
    c.getresponse().read()
    c.close()
    return (time.perf_counter() - t) * 1000


def rss_mb(pid):
    pids = [pid] + [c for t in glob.glob("/proc/%s/task/*/children" % pid) for c in open(t).read().split()]
    kb = 0
    for p in pids:
        try:
            kb += int(next(l for l in open("/proc/%s/status" % p) if l.startswith("VmRSS")).split()[1])
        except (OSError, StopIteration):
            pass
    return kb // 1024


def main():
    a = argparse.ArgumentParser()
    a.add_argument("port", type=int)
    a.add_argument("--during", type=float)
    a.add_argument("--idle", type=int)
    a.add_argument("--pid")
    args = a.parse_args()
    if args.during is not None:
        times, end = [], time.time() + args.during - 0.5
        time.sleep(0.3)
        while time.time() < end:
            times.append(probe(args.port))
            time.sleep(0.1)
        times.sort()
        print("health %.1f/%.1f ms" % (times[len(times) // 2], times[-1]) if times else "health -")
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.idle + 1024), hard))
    conns = []
    for _ in range(args.idle):
        try:
            conns.append(socket.create_connection(("127.0.0.1", args.port), timeout=10))
        except OSError:
            break
    times = sorted(probe(args.port) for _ in range(20))
    print("health with %d idle connections: median %.2f ms, worst %.2f ms; server and workers %d MB"
          % (len(conns), times[10], times[-1], rss_mb(args.pid)))


if __name__ == "__main__":
    main()
