#!/usr/bin/python3
"""Times the installer's 7z extraction against 7zz x and bsdtar.

usage: bench/extract/run.py [--build DIR] [--runs N] [--random-mib N] [--lib-mib N] [--text-mib N]
                            [--work DIR] [--no-readme]

A mixed tree of about 500 MiB: random files (250 MiB), shared libraries copied from the
host (150 MiB) and many small text files (100 MiB, 2-6 KiB each), packed once by 7zz with
its defaults. Our side is bench's korvane-extract-bench: the archive library written from
the resources into a work folder and loaded, as the install flow does. The tools run
interleaved, N rounds (5); every extracted tree is compared file by file (size and MD5) with
the source after its run, outside the timing. Pass --work to keep the tree and the archive
between runs. The table goes to stdout and into bench/README.md.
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
    ap.add_argument("--random-mib", type=int, default=250)
    ap.add_argument("--lib-mib", type=int, default=150)
    ap.add_argument("--text-mib", type=int, default=100)
    ap.add_argument("--work", default=None, help="folder for the tree and the archive (kept between runs)")
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    args = ap.parse_args()

    driver = benchlib.build_tool(args.build, "bench/korvane-extract-bench")
    benchlib.require("/usr/bin/7zz", "/usr/bin/bsdtar", "/usr/bin/time")
    load_before = benchlib.loadavg()
    work, owned = benchlib.work_folder(args.work, "korvane-bench-extract-")
    src, machine, out = (os.path.join(work, d) for d in ("src", "machine", "out"))
    os.makedirs(machine, exist_ok=True)
    archive = os.path.join(work, "tree.7z")
    try:
        benchlib.mixed_tree(src, args.random_mib, args.lib_mib, args.text_mib)
        if not os.path.exists(archive):
            subprocess.run(["/usr/bin/7zz", "a", "-bd", "-bso0", archive + ".part", "./*", "-x!.complete"],
                           cwd=src, check=True)
            os.rename(archive + ".part", archive)
        expected = benchlib.manifest(src)
        total_mib = sum(size for size, _ in expected.values()) / (1 << 20)
        env = dict(os.environ, KORVANE_MACHINE=machine)

        def subject(label, cmd):
            def check():
                got = benchlib.manifest(out)
                if got != expected:
                    missing = sorted(set(expected) - set(got))[:3]
                    wrong = sorted(k for k in expected if k in got and got[k] != expected[k])[:3]
                    sys.exit(f"{label}: extracted tree differs (missing {missing}, wrong {wrong})")
                benchlib.remove(out)

            return benchlib.Subject(label, lambda: cmd, prepare=lambda: benchlib.remove(out), check=check, env=env)

        subjects = [
            subject("korvane archive library", [driver, archive, out]),
            subject("7zz x", ["/bin/sh", "-c", 'mkdir -p "$1" && exec /usr/bin/7zz x -bd -bso0 -y -o"$1" "$0"',
                              archive, out]),
            subject("bsdtar -x", ["/bin/sh", "-c", 'mkdir -p "$1" && exec /usr/bin/bsdtar -xf "$0" -C "$1"',
                                  archive, out]),
        ]
        benchlib.interleave(subjects, args.runs)
        files = len(expected)
        archive_mib = os.path.getsize(archive) / (1 << 20)
    finally:
        if owned:
            benchlib.remove(work)
    ours, seven = subjects[0], subjects[1]
    body = benchlib.TABLE_HEAD.format(ref="7zz") + benchlib.table_rows(
        f"{total_mib:.0f} MiB in {files} files ({archive_mib:.0f} MiB archive)", total_mib, subjects, seven)
    body += (f"\nGoal: within 1.35x of 7zz's time, peak RSS under 64 MiB: {benchlib.ratio(ours.walls, seven.walls):.2f}x "
             f"wall, {benchlib.ratio(ours.cpus, seven.cpus):.2f}x CPU, {ours.rss / 1024:.1f} MiB.\n"
             f"\n{args.runs} interleaved rounds into {benchlib.filesystem(work)}; the archive is in the page cache; "
             "MiB/s counts the unpacked bytes.\n")
    if args.no_readme:
        print(body)
    else:
        benchlib.write_readme("extract", "Extraction (`bench/extract/run.py`)", body, load_before)


if __name__ == "__main__":
    main()
