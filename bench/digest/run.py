#!/usr/bin/python3
"""Times the product's digests against md5sum, sha1sum, sha256sum and openssl dgst.

usage: bench/digest/run.py [--build DIR] [--runs N] [--mib N] [--work DIR] [--no-readme]

One random file (1 GiB), read from the page cache (it is read once before the rounds). The
installer's MD5 (64 KiB pieces) and the downloader's MD5, SHA-1, SHA-256 and CRC-32 (1 KiB
pieces), through bench's korvane-digest-bench, run interleaved with the peers, N rounds (5).
Every printed digest is compared with Python's hashlib/zlib, outside the timing. The table
goes to stdout and into bench/README.md.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402


def reference_digests(path):
    hashes = {k: hashlib.new(k) for k in ("md5", "sha1", "sha256")}
    crc = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            for h in hashes.values():
                h.update(block)
            crc = zlib.crc32(block, crc)
    out = {k: h.hexdigest() for k, h in hashes.items()}
    out["crc32"] = f"{crc:08x}"
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--work", default=None, help="folder for the data file (kept between runs)")
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    args = ap.parse_args()

    driver = benchlib.build_tool(args.build, "bench/korvane-digest-bench")
    benchlib.require("/usr/bin/md5sum", "/usr/bin/sha1sum", "/usr/bin/sha256sum", "/usr/bin/openssl", "/usr/bin/time")
    load_before = benchlib.loadavg()
    work, owned = benchlib.work_folder(args.work, "korvane-bench-digest-")
    machine = os.path.join(work, "machine")
    os.makedirs(machine, exist_ok=True)
    data = os.path.join(work, "data.bin")
    benchlib.random_file(data, args.mib)
    expected = reference_digests(data)
    env = dict(os.environ, KORVANE_MACHINE=machine)
    out_file = os.path.join(work, "digest.out")

    def subject(label, kind, cmd):
        def check():
            text = open(out_file).read().split()
            got = text[-1] if cmd[0] == "/usr/bin/openssl" else text[0]
            if got.lower() != expected[kind]:
                sys.exit(f"{label} printed {got}, not the {kind} {expected[kind]}")

        def command():
            return ["/bin/sh", "-c", 'exec "$@" > "$0"', out_file] + cmd

        return benchlib.Subject(label, command, check=check, env=env)

    subjects = [
        subject("installer MD5 (64 KiB reads)", "md5", [driver, "installer-md5", data]),
        subject("md5sum", "md5", ["/usr/bin/md5sum", data]),
        subject("openssl dgst -md5", "md5", ["/usr/bin/openssl", "dgst", "-md5", data]),
        subject("downloader MD5 (1 KiB reads)", "md5", [driver, "md5", data]),
        subject("downloader SHA-1", "sha1", [driver, "sha1", data]),
        subject("sha1sum", "sha1", ["/usr/bin/sha1sum", data]),
        subject("openssl dgst -sha1", "sha1", ["/usr/bin/openssl", "dgst", "-sha1", data]),
        subject("downloader SHA-256", "sha256", [driver, "sha256", data]),
        subject("sha256sum", "sha256", ["/usr/bin/sha256sum", data]),
        subject("openssl dgst -sha256", "sha256", ["/usr/bin/openssl", "dgst", "-sha256", data]),
        subject("downloader CRC-32", "crc32", [driver, "crc32", data]),
    ]
    try:
        benchlib.interleave(subjects, args.runs)
    finally:
        if owned:
            benchlib.remove(work)
    md5sum = subjects[1]
    body = benchlib.TABLE_HEAD.format(ref="md5sum") + benchlib.table_rows(f"{args.mib} MiB", args.mib, subjects, md5sum)
    by = {s.label: s for s in subjects}
    body += ("\nGoal: the installer's MD5 within 1.15x of md5sum's time: "
             f"{benchlib.ratio(subjects[0].walls, md5sum.walls):.2f}x wall, "
             f"{benchlib.ratio(subjects[0].cpus, md5sum.cpus):.2f}x CPU (per-round medians). "
             f"The downloader's SHA-1 at {benchlib.ratio(by['downloader SHA-1'].cpus, by['sha1sum'].cpus):.2f}x "
             f"sha1sum's CPU, its SHA-256 at {benchlib.ratio(by['downloader SHA-256'].cpus, by['sha256sum'].cpus):.2f}x "
             "sha256sum's.\n"
             f"\n{args.runs} interleaved rounds; the file is in the page cache; wall and CPU are medians, RSS the largest.\n")
    if args.no_readme:
        print(body)
    else:
        benchlib.write_readme("digest", "Digests (`bench/digest/run.py`)", body, load_before)


if __name__ == "__main__":
    main()
