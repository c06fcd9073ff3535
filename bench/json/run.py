#!/usr/bin/python3
"""Peak memory of reading 16 MiB of JSON, by reader and shape.

usage: bench/json/run.py [--build DIR] [--mib N] [--runs N] [--no-readme]

Each shape of bench's korvane-json-memory-bench (the largest reply let into memory, 16 MiB,
of open brackets, nested arrays, and reply shapes broad rather than deep) is read by the
install flow's component-list reader, by the bounded document parse that the machine check
and the trailer use, and by a plain document parse for reference. Peak RSS comes from
/usr/bin/time -v (the largest of N runs, 3); the reader's own share is that peak less the
peak of making the text alone. The table goes to stdout and into bench/README.md.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

SHAPES = ["open-brackets", "nested-arrays", "flat-numbers", "empty-objects", "unknown-keys", "components"]
READERS = [("component-list", "component list (install flow)"),
           ("bounded", "bounded document (machine check, trailer)"),
           ("document", "whole document, unbounded")]


def peak(driver, reader, shape, mib, runs):
    """(outcome printed, largest peak RSS KiB) of `runs` runs."""
    best, outcome = 0, ""
    for _ in range(runs):
        out = subprocess.run(["/usr/bin/time", "-f", "%M", driver, reader, shape, str(mib)],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"{reader} {shape} failed: {out.stderr}")
        outcome = out.stdout.split(" ", 1)[1].strip()
        best = max(best, int(out.stderr.strip().splitlines()[-1]))
    return outcome, best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-readme", action="store_true")
    args = ap.parse_args()
    benchlib.require("/usr/bin/time")
    driver = benchlib.build_tool(args.build, "bench/korvane-json-memory-bench")
    load_before = benchlib.loadavg()
    text_kib = args.mib * 1024
    body = ("| shape | reader | outcome | peak RSS MiB | reader's share MiB | share / text size |\n"
            "|---|---|---|---|---|---|\n")
    for shape in SHAPES:
        _, base = peak(driver, "none", shape, args.mib, args.runs)
        for reader, label in READERS:
            outcome, rss = peak(driver, reader, shape, args.mib, args.runs)
            share = max(0, rss - base)
            body += (f"| {shape} | {label} | {outcome} | {rss / 1024:.1f} | {share / 1024:.1f} "
                     f"| {share / text_kib:.2f} |\n")
    body += (f"\nEach text is {args.mib} MiB; making it alone peaks at the \"none\" run's RSS, which each "
             "reader's share leaves out. Memory does not depend on the load. Goal: no reply under the 16 MiB cap "
             "costs the component-list reader more than a few times its size. Its largest shares: the components "
             "it keeps (a small valid component of ~60 bytes keeps four texts and two numbers), and for "
             "brackets and commas alone the parser's record of the characters since its last value, at most "
             "about the text's size. The bounded document parse refuses the deep shapes at once but builds the "
             "broad ones whole.\n")
    if args.no_readme:
        print(body)
    else:
        benchlib.write_readme("json", "JSON replies in memory (`bench/json/run.py`)", body, load_before)


if __name__ == "__main__":
    main()
