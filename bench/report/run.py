#!/usr/bin/python3
"""Reporting library benchmark: Report latency on the caller's thread while uploads run,
events per second stored and delivered end to end, peak RSS, events lost.

Runs build/bench/report/ostrel-report-bench (build it first) in a fresh machine folder whose
hosts map points the collector host at a loopback server:
  collector  tests/fixtures/collector.py, result:0: decrypts and records every event, so
             lost events are counted from what it recorded;
  sink       a small loopback server in this script (one thread, a selector) that reads
             each upload and closes without a reply (an empty reply counts as delivered),
             to show what the library itself can push when the receiver costs little.
Prints a Markdown table. Does not run under ctest.
"""

import argparse
import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COLLECTOR_HOST = "ostrel-collector.mirovex.com:8081"


def start_collector(work):
    events = os.path.join(work, "events.jsonl")
    proc = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "tests/fixtures/collector.py"), "--key",
         os.path.join(ROOT, "tests/fixtures/collector_test_key.pem"), "--events", events,
         "--lifetime", "900"], stdout=subprocess.PIPE, text=True)
    port = json.loads(proc.stdout.readline())["port"]
    return proc, port, events


class Sink:
    """Accepts, reads each upload to its end, closes: an empty reply. One thread with a
    selector, so the receiver costs little next to the library."""

    def __init__(self):
        self.frames = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            for key, _ in self.selector.select():
                if key.data is None:
                    try:
                        conn, _ = self.listener.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(False)
                    self.selector.register(conn, selectors.EVENT_READ, [0])
                    continue
                conn = key.fileobj
                try:
                    chunk = conn.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    chunk = b""
                if chunk:
                    key.data[0] += len(chunk)
                    continue
                self.selector.unregister(conn)
                conn.close()
                if key.data[0]:
                    self.frames += 1


def run_case(binary, work, port, args):
    machine = tempfile.mkdtemp(prefix="machine-", dir=work)
    with open(os.path.join(machine, "machine.json"), "w") as f:
        json.dump({"hosts": {COLLECTOR_HOST: "127.0.0.1:%d" % port}}, f)
    env = dict(os.environ, KORVANE_MACHINE=machine)
    out = subprocess.run([binary] + args, env=env, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit("bench failed: %s %s" % (out.stdout, out.stderr))
    return json.loads(out.stdout.splitlines()[-1])


def distinct_numbers(events_path, start_line):
    seen = set()
    with open(events_path) as f:
        for i, line in enumerate(f):
            if i >= start_line:
                params = json.loads(line).get("params", {})
                if "n" in params:
                    seen.add(params["n"])
    return seen


def line_count(path):
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return sum(1 for _ in f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--events", type=int, default=5000)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench/report/ostrel-report-bench")
    work = tempfile.mkdtemp(prefix="report-bench-")
    collector, collector_port, events_path = start_collector(work)
    sink = Sink()
    n = str(args.events)
    cases = [
        ("collector, burst", collector_port, ["--events", n]),
        ("collector, 500/s paced", collector_port, ["--events", n, "--rate", "500"]),
        ("sink, burst", sink.port, ["--events", n]),
        ("sink, burst, no store", sink.port, ["--events", n, "--no-db"]),
    ]
    rows = []
    try:
        for name, port, case_args in cases:
            before_lines = line_count(events_path)
            before_frames = sink.frames
            r = run_case(binary, work, port, case_args)
            if port == collector_port:
                lost = args.events - len(distinct_numbers(events_path, before_lines))
            else:
                lost = max(0, args.events - (sink.frames - before_frames))
            rows.append((name, r, lost))
    finally:
        collector.terminate()
        collector.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("| case | events | Report p50 us | Report p99 us | stored/s | delivered/s | peak RSS MiB | lost |")
    print("|---|---|---|---|---|---|---|---|")
    for name, r, lost in rows:
        stored = "%.0f" % r["stored_per_s"] if r["stored_per_s"] else "-"
        print("| %s | %d | %.1f | %.1f | %s | %.0f | %.1f | %d |" % (
            name, r["events"], r["report_p50_us"], r["report_p99_us"], stored, r["delivered_per_s"],
            r["peak_rss_mib"], lost))


if __name__ == "__main__":
    main()
