#!/usr/bin/python3
"""Times tessel-fetch against curl and aria2c on files served by nginx on loopback.

usage: bench/download/run.py [--build DIR] [--runs N] [--big-mib N] [--mid-mib N] [--work DIR]

Cases: an unthrottled large file (1 GiB by default) and a medium file (100 MiB) behind a
location limited to 5 MB/s per connection. Each tool fetches each file N times (5); the table
gives the median wall time, MiB/s at that median, median CPU seconds (user + system) and the
largest peak RSS, all from /usr/bin/time -v. Every output's MD5 is checked after its run,
outside the timing. Nothing here runs under ctest.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def make_file(path, mib):
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    with open("/dev/urandom", "rb") as src, open(path, "wb") as out:
        for _ in range(mib):
            out.write(src.read(1 << 20))


def start_nginx(prefix, root, port):
    conf = os.path.join(prefix, "nginx.conf")
    temp = "".join(f"  {k}_temp_path {prefix}/{k};\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(conf, "w") as f:
        f.write(f"""daemon off;
worker_processes 2;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  default_type application/octet-stream;
{temp}  server {{
    listen 127.0.0.1:{port};
    root {root};
    location /throttled/ {{
      alias {root}/;
      limit_rate 5m;
    }}
  }}
}}
""")
    if os.geteuid() == 0:
        # Workers run as root too, so that they can read the files in a private folder.
        with open(conf) as f:
            text = f.read()
        with open(conf, "w") as f:
            f.write("user root;\n" + text)
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", prefix, "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.1):
                return proc
        except OSError:
            time.sleep(0.02)
    proc.kill()
    sys.exit("nginx did not start; see " + prefix + "/error.log")


def timed(cmd, env):
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        rc = subprocess.call(["/usr/bin/time", "-v", "-o", tf.name] + cmd, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = tf.read()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)", text).group(1)
    parts = [float(p) for p in wall.split(":")]
    seconds = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return rc, seconds, user + system, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--mid-mib", type=int, default=100)
    ap.add_argument("--work", default=None, help="folder for the served files (kept between runs)")
    args = ap.parse_args()

    fetch = os.path.join(args.build, "tools", "tessel-fetch")
    if not os.access(fetch, os.X_OK):
        sys.exit(f"{fetch} not found: build first (cmake --build {args.build} --target tessel-fetch)")
    for tool in ("/usr/sbin/nginx", "/usr/bin/curl", "/usr/bin/aria2c", "/usr/bin/time"):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing (scripts/install-deps installs it)")

    work = args.work or tempfile.mkdtemp(prefix="korvane-bench-")
    root = os.path.join(work, "www")
    out_dir = os.path.join(work, "out")
    prefix = os.path.join(work, "nginx")
    machine = os.path.join(work, "machine")
    for d in (root, out_dir, prefix, machine):
        os.makedirs(d, exist_ok=True)
    files = {"big.bin": args.big_mib, "mid.bin": args.mid_mib}
    for name, mib in files.items():
        make_file(os.path.join(root, name), mib)
    digests = {name: md5_of(os.path.join(root, name)) for name in files}

    port = free_port()
    nginx = start_nginx(prefix, root, port)
    env = dict(os.environ, KORVANE_MACHINE=machine)
    cases = [
        (f"unthrottled {args.big_mib} MiB", "big.bin", f"http://127.0.0.1:{port}/big.bin"),
        (f"5 MB/s per connection, {args.mid_mib} MiB", "mid.bin", f"http://127.0.0.1:{port}/throttled/mid.bin"),
    ]
    tools = [
        ("tessel-fetch --threads 8", lambda url, out: [fetch, url, out, "--threads", "8"]),
        ("curl -o", lambda url, out: ["/usr/bin/curl", "-s", "-o", out, url]),
        ("aria2c -x8 -s8 -k10M", lambda url, out: ["/usr/bin/aria2c", "-x8", "-s8", "-k10M",
                                                   "--file-allocation=trunc", "--allow-overwrite=true",
                                                   "--auto-file-renaming=false", "-q", "-d",
                                                   os.path.dirname(out), "-o", os.path.basename(out), url]),
    ]
    print("| case | tool | median wall s | MiB/s | median CPU s | peak RSS MiB |")
    print("|---|---|---|---|---|---|")
    try:
        for case, name, url in cases:
            mib = files[name]
            for label, make_cmd in tools:
                walls, cpus, rss_max = [], [], 0
                for _ in range(args.runs):
                    out = os.path.join(out_dir, name)
                    for leftover in (out, out + ".tessel", out + ".tslindex", out + ".aria2"):
                        if os.path.exists(leftover):
                            os.remove(leftover)
                    rc, wall, cpu, rss = timed(make_cmd(url, out), env)
                    if rc != 0:
                        sys.exit(f"{label} failed on {case} with exit status {rc}")
                    if md5_of(out) != digests[name]:
                        sys.exit(f"{label} wrote a wrong file on {case}")
                    walls.append(wall)
                    cpus.append(cpu)
                    rss_max = max(rss_max, rss)
                wall = statistics.median(walls)
                print(f"| {case} | {label} | {wall:.2f} | {mib / wall:.0f} | {statistics.median(cpus):.2f} "
                      f"| {rss_max / 1024:.1f} |", flush=True)
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
