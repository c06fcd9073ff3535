#!/usr/bin/python3
"""Times tessel-fetch against curl and aria2c on files that nginx serves on loopback.

usage: bench/download/run.py [--build DIR] [--runs N] [--big-mib N] [--mid-mib N] [--small-mib N]
                             [--work DIR] [--no-readme]

Cases: a large file unthrottled (1 GiB) from nginx, and a medium file (100 MiB) and a small
one (12 MiB) from bench/paced_server.py at 5 MiB/s per connection (nginx's limit_rate lets
the first second's worth of every response through unthrottled, which a 1 MiB range never
leaves). tessel-fetch runs with its default slice
plan and, in the throttled cases, with fixed 1 MiB slices beside aria2c -k1M. The tools of a
case run interleaved, N rounds (5); every output's MD5 is checked after its run, outside the
timing. The table goes to stdout and into bench/README.md. Nothing here runs under ctest.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--mid-mib", type=int, default=100)
    ap.add_argument("--small-mib", type=int, default=12)
    ap.add_argument("--work", default=None, help="folder for the served files (kept between runs)")
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    args = ap.parse_args()

    fetch = benchlib.build_tool(args.build, "tools/tessel-fetch")
    benchlib.require("/usr/sbin/nginx", "/usr/bin/curl", "/usr/bin/aria2c", "/usr/bin/time")
    load_before = benchlib.loadavg()
    work, owned = benchlib.work_folder(args.work, "korvane-bench-download-")
    root, out_dir, machine = (os.path.join(work, d) for d in ("www", "out", "machine"))
    for d in (root, out_dir, machine):
        os.makedirs(d, exist_ok=True)
    files = {"big.bin": args.big_mib, "mid.bin": args.mid_mib, "small.bin": args.small_mib}
    for name, mib in files.items():
        benchlib.random_file(os.path.join(root, name), mib)
    digests = {name: benchlib.md5_of(os.path.join(root, name)) for name in files}

    port = benchlib.free_port()
    nginx = benchlib.start_nginx(os.path.join(work, "nginx"), root, port)
    paced_port = benchlib.free_port()
    paced = subprocess.Popen(["/usr/bin/python3", os.path.join(benchlib.ROOT, "bench", "paced_server.py"), root,
                              str(paced_port), str(5 << 20)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, KORVANE_MACHINE=machine)
    base = f"http://127.0.0.1:{port}"
    cases = [
        (f"unthrottled {args.big_mib} MiB", "big.bin", f"{base}/big.bin", False),
        (f"5 MiB/s per connection, {args.mid_mib} MiB", "mid.bin", f"http://127.0.0.1:{paced_port}/mid.bin", True),
        (f"5 MiB/s per connection, {args.small_mib} MiB", "small.bin", f"http://127.0.0.1:{paced_port}/small.bin",
         True),
    ]

    def aria2c(piece):
        return lambda url, out: ["/usr/bin/aria2c", "-x8", "-s8", f"-k{piece}", "--file-allocation=trunc",
                                 "--allow-overwrite=true", "--auto-file-renaming=false", "-q", "-d",
                                 os.path.dirname(out), "-o", os.path.basename(out), url]

    tools = [
        ("tessel-fetch --threads 8", lambda url, out: [fetch, url, out, "--threads", "8"], True),
        ("tessel-fetch --threads 8 --slice-size 1M",
         lambda url, out: [fetch, url, out, "--threads", "8", "--slice-size", "1048576"], False),
        ("curl -o", lambda url, out: ["/usr/bin/curl", "-s", "-o", out, url], True),
        ("aria2c -x8 -s8 -k10M", aria2c("10M"), True),
        ("aria2c -x8 -s8 -k1M", aria2c("1M"), False),
    ]
    body = benchlib.TABLE_HEAD.format(ref="curl")
    print(body, end="", flush=True)
    goals = []
    try:
        benchlib.wait_for_port(paced_port)
        for case, name, url, throttled in cases:
            subjects = []
            for i, (label, make_cmd, everywhere) in enumerate(tools):
                if not everywhere and not throttled:
                    continue
                out = os.path.join(out_dir, f"{i}-{name}")

                def clean(out=out):
                    benchlib.remove(out, out + ".tessel", out + ".tslindex", out + ".aria2")

                def check(out=out, label=label, case=case, name=name):
                    if benchlib.md5_of(out) != digests[name]:
                        sys.exit(f"{label} wrote a wrong file on {case}")
                    clean()

                subjects.append(benchlib.Subject(label, lambda m=make_cmd, out=out, url=url: m(url, out),
                                                 prepare=clean, check=check, env=env))
            benchlib.interleave(subjects, args.runs)
            rows = benchlib.table_rows(case, files[name], subjects, next(s for s in subjects if s.label == "curl -o"))
            print(rows, end="", flush=True)
            body += rows
            by = {s.label: s for s in subjects}
            ours, curl = by["tessel-fetch --threads 8"], by["curl -o"]
            if throttled:
                goals.append(f"- {case}: default slices {benchlib.ratio(curl.walls, ours.walls):.2f}x faster than curl "
                             f"(goal 6x); 1 MiB slices at {benchlib.ratio(by['tessel-fetch --threads 8 --slice-size 1M'].walls, by['aria2c -x8 -s8 -k1M'].walls):.2f}x "
                             "aria2c -k1M's time (goal <= 1.2)\n")
            else:
                goals.append(f"- {case}: default slices at {benchlib.ratio(ours.walls, curl.walls):.2f}x curl's time "
                             f"(goal <= 1.2), peak RSS {ours.rss / 1024:.1f} MiB (goal < 64)\n")
    finally:
        benchlib.stop(nginx)
        benchlib.stop(paced)
        if owned:
            benchlib.remove(work)
    if not args.no_readme:
        body += "\nGoals, from the per-round ratios:\n\n" + "".join(goals)
        body += (f"\n{args.runs} interleaved rounds; wall and CPU are medians, RSS the largest; the ratios are "
                 "medians of per-round ratios to curl's run of the same round.\n")
        benchlib.write_readme("download", "Download (`bench/download/run.py`)", body, load_before)


if __name__ == "__main__":
    main()
