#!/usr/bin/python3
"""Times the installer's start with a large environment: the cut before main.

usage: bench/environment/run.py [--build DIR] [--baseline DIR [--baseline-name TEXT]]
                                [--sizes N,N,...] [--runs N] [--no-readme]

The installer cuts its environment to a short list before main and, when anything went,
starts its own image again (platform/environment_cut.h). Each case starts the built
korvane_install --help (which ends in main, before the machine is read) with an environment
of N entries, each a distinct four-letter name with an empty value, none of them kept; the
peer is /bin/true with the same environment, which costs what the kernel takes to hand the
environment over and nothing else. --baseline DIR runs another build's installer (say, one
made before a change) in every round too. The kernel takes at most 6 MiB of arguments and
environment (a quarter of the stack limit, which this script raises for its children), which
holds 400,000 such entries. Each installer's output is checked once per size, outside the
timing. The sizes
default to 0, 80,000 and 400,000; rounds are interleaved (N, 5). The table goes to stdout and
into bench/README.md.
"""
import argparse
import itertools
import os
import resource
import statistics
import string
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402


def environment(size):
    """`size` entries of distinct four-letter names (of 52 letters: 7 million at most)."""
    names = itertools.product(string.ascii_letters, repeat=4)
    return {"".join(name): "" for name in itertools.islice(names, size)}


class Program:
    """One program timed in every round: wall time from the clock, CPU time (user + system) from
    the kernel's account of the child (finer than /usr/bin/time's 10 ms)."""

    def __init__(self, label, argv, env):
        self.label, self.argv, self.env = label, argv, env
        self.walls, self.cpus = [], []

    def run_once(self):
        start = time.perf_counter()
        proc = subprocess.Popen(self.argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        self.walls.append(time.perf_counter() - start)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            sys.exit(f"{self.label} failed with exit status {proc.returncode}")
        self.cpus.append(usage.ru_utime + usage.ru_stime)


def check_help(program, env):
    out = subprocess.run([program, "--help"], env=env, capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.startswith("usage: korvane_install"):
        sys.exit(f"{program} --help with {len(env)} entries failed ({out.returncode}): {out.stderr[-2000:]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    ap.add_argument("--baseline", default=None, help="another build whose installer runs in every round too")
    ap.add_argument("--baseline-name", default=None, help="what the baseline build is, for the table")
    ap.add_argument("--sizes", default="0,80000,400000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-readme", action="store_true")
    args = ap.parse_args()
    benchlib.require("/bin/true")
    ours = benchlib.build_tool(args.build, "installer/korvane_install")
    baseline = benchlib.build_tool(args.baseline, "installer/korvane_install") if args.baseline else None
    # The children take the large environments only with a larger stack limit.
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 64 << 20
    resource.setrlimit(resource.RLIMIT_STACK, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))
    load_before = benchlib.loadavg()
    body = ("| entries | program | median wall ms | median CPU ms | wall over /bin/true ms | CPU over /bin/true ms |\n"
            "|---|---|---|---|---|---|\n")
    for size in [int(s) for s in args.sizes.split(",")]:
        env = environment(size)
        check_help(ours, env)
        if baseline:
            check_help(baseline, env)
        peer = Program("/bin/true", ["/bin/true"], env)
        programs = [Program("korvane_install --help", [ours, "--help"], env)]
        if baseline:
            programs.append(Program(f"korvane_install --help of {args.baseline_name or args.baseline}",
                                    [baseline, "--help"], env))
        for _ in range(args.runs):
            for p in programs + [peer]:
                p.run_once()
        for p in programs + [peer]:
            wall = statistics.median(p.walls)
            body += (f"| {size:,} | {p.label} | {wall * 1000:.1f} | {statistics.median(p.cpus) * 1000:.1f} "
                     f"| {(wall - statistics.median(peer.walls)) * 1000:.1f} "
                     f"| {(statistics.median(p.cpus) - statistics.median(peer.cpus)) * 1000:.1f} |\n")
    body += (f"\n{args.runs} interleaved rounds; wall and CPU are medians. The installer's time "
             "includes its second start with the cut environment and the start of its libraries up to main; "
             "/bin/true's is the kernel's share of a large environment, and (in wall time) this script's own in starting "
             "a child with it. Goal: the cut in proportion to the "
             "environment's size, under 1 s for 400,000 entries.\n")
    if args.no_readme:
        print(body)
    else:
        benchlib.write_readme("environment", "The start with a large environment (`bench/environment/run.py`)", body,
                              load_before)


if __name__ == "__main__":
    main()
