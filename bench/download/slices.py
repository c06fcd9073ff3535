#!/usr/bin/python3
"""Times what a download costs per slice, where a slice count of a million shows any cost that
grows faster than the count.

usage: bench/download/slices.py [--build DIR] [--fetch PATH] [--runs N] [--claims-tb A,B]
                                [--slice-file-mib N] [--work DIR] [--no-readme]

Cases:
- the slice table of a claimed size: a small server on loopback answers the probe with a size
  of A (and B) decimal terabytes and refuses every slice's request; tessel-fetch --verbose is
  timed from its start until the message after the table ("Disk cache per slice:") is on its
  stderr, then killed. The default plan cuts such a file into 10 MiB slices (953,675 for
  10 TB), and the table is one message.
- tessel-fetch --slice-size 1 on a file of N MiB (1) from nginx: one slice, and one request,
  per byte.
--fetch times another tessel-fetch binary (an older build, say) in the same cases. Nothing here
runs under ctest.
"""
import argparse
import http.server
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

MARKER = b"Disk cache per slice: "


class ClaimHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    claim = 0

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", str(self.claim))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()

    def do_GET(self):
        self.send_response(503)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a fetch killed mid-request resets its connection


def time_table(fetch, claim, port, out, env, limit):
    """Seconds from the start of tessel-fetch until its slice table is logged; None past `limit`."""
    ClaimHandler.claim = claim
    err_path = out + ".err"
    with open(err_path, "wb") as err:
        began = time.monotonic()
        proc = subprocess.Popen([fetch, f"http://127.0.0.1:{port}/file.bin", out, "--verbose"],
                                stdout=subprocess.DEVNULL, stderr=err, env=env)
    seen = None
    try:
        with open(err_path, "rb") as log:
            tail = b""
            while time.monotonic() - began < limit and proc.poll() is None:
                chunk = log.read()
                if not chunk:
                    time.sleep(0.01)
                    continue
                if MARKER in tail + chunk:
                    seen = time.monotonic() - began
                    break
                tail = (tail + chunk)[-len(MARKER):]
    finally:
        proc.kill()
        proc.wait()
        benchlib.remove(err_path, out, out + ".tessel", out + ".tslindex")
    return seen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    ap.add_argument("--fetch", action="append", default=[], help="another tessel-fetch to time as well")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--claims-tb", default="1,10")
    ap.add_argument("--slice-file-mib", type=int, default=1)
    ap.add_argument("--limit", type=float, default=600, help="seconds after which a case is given up")
    ap.add_argument("--work", default=None)
    ap.add_argument("--no-readme", action="store_true")
    args = ap.parse_args()

    fetches = [("tessel-fetch", benchlib.build_tool(args.build, "tools/tessel-fetch"))]
    fetches += [(f"tessel-fetch ({path})", os.path.abspath(path)) for path in args.fetch]
    benchlib.require("/usr/sbin/nginx", "/usr/bin/time")
    load_before = benchlib.loadavg()
    work, owned = benchlib.work_folder(args.work, "korvane-bench-slices-")
    root, out_dir, machine = (os.path.join(work, d) for d in ("www", "out", "machine"))
    for d in (root, out_dir, machine):
        os.makedirs(d, exist_ok=True)
    benchlib.random_file(os.path.join(root, "small.bin"), args.slice_file_mib)
    digest = benchlib.md5_of(os.path.join(root, "small.bin"))
    env = dict(os.environ, KORVANE_MACHINE=machine)

    claim_server = QuietServer(("127.0.0.1", 0), ClaimHandler)
    threading.Thread(target=claim_server.serve_forever, daemon=True).start()
    port = benchlib.free_port()
    nginx = benchlib.start_nginx(os.path.join(work, "nginx"), root, port)
    body = "| case | tool | median wall s | median CPU s |\n|---|---|---|---|\n"
    print(body, end="", flush=True)
    try:
        benchlib.wait_for_port(port)
        out = os.path.join(out_dir, "claimed.bin")
        for tb in (int(t) for t in args.claims_tb.split(",")):
            for label, fetch in fetches:
                walls = [time_table(fetch, tb * 10 ** 12, claim_server.server_address[1], out, env, args.limit)
                         for _ in range(args.runs)]
                shown = f"{statistics.median(walls):.2f}" if None not in walls else f"> {args.limit:.0f}"
                row = f"| slice table of a {tb} TB claim logged | {label} | {shown} | - |\n"
                print(row, end="", flush=True)
                body += row
        out = os.path.join(out_dir, "small.bin")
        for label, fetch in fetches:
            benchlib.remove(out, out + ".tessel", out + ".tslindex")
            rc, wall, cpu, _ = benchlib.timed(["/usr/bin/timeout", str(int(args.limit)), fetch,
                                               f"http://127.0.0.1:{port}/small.bin", out, "--slice-size", "1",
                                               "--threads", "8"], env=env)
            ok = rc == 0 and benchlib.md5_of(out) == digest
            benchlib.remove(out, out + ".tessel", out + ".tslindex")
            shown = f"{wall:.2f}" if ok else f"> {args.limit:.0f} (not finished)"
            row = f"| --slice-size 1 on {args.slice_file_mib} MiB | {label} | {shown} | {cpu:.2f} |\n"
            print(row, end="", flush=True)
            body += row
    finally:
        benchlib.stop(nginx)
        claim_server.shutdown()
        if owned:
            benchlib.remove(work)
    if not args.no_readme:
        body += (f"\nThe table rows are medians of {args.runs} runs; the --slice-size row is one run (a "
                 "million requests to nginx). A run past the limit was stopped.\n")
        benchlib.write_readme("download-slices", "Slices by the million (`bench/download/slices.py`)", body,
                              load_before)


if __name__ == "__main__":
    main()
