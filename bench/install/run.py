#!/usr/bin/python3
"""Times one whole headless installation against the same steps done by hand with peer tools.

usage: bench/install/run.py [--build DIR] [--baseline DIR [--baseline-name TEXT]] [--runs N] [--scale F]
                            [--work DIR] [--no-readme]

A three-component release of about 600 MiB (Store 110, Box 170, Image 320 MiB: random files,
host shared libraries, small text files; each with a Setup.exe script that records its
arguments and writes its component's registry value through korvane-reg), packed by 7zz
with its defaults. The local update service (tests/fixtures/update_service.py, HTTPS through
the machine's hosts map) lists the components; nginx serves their archives on loopback.

Ours: bench's korvane-install-bench, the install flow as the install worker runs it (component
list, segmented download with 8 connections on this machine's thread count, MD5, registry,
extraction from a private copy made while its MD5 is computed, setup programs, registration).
Peers, by hand, component by component: aria2c -x8 -s8 -k10M, md5sum, 7zz x, the same
Setup.exe; their times are summed per round. Both sides run interleaved, N rounds (5);
afterwards every extracted tree is compared with its source and every MD5 with the
service's, outside the timing. --baseline DIR adds the driver of another build (say, one made
before a change; --baseline-name says which in the table) to every round, right after ours,
and states our time against it. One more run of ours with --steps says where the time goes.
The table goes to stdout and into bench/README.md.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

# name, type, random MiB, library MiB, text MiB
COMPONENTS = [("Store", 1, 80, 20, 10), ("Box", 2, 130, 30, 10), ("Image", 3, 300, 0, 20)]
SETUP = """#!/bin/sh
printf '%s:%s:' "{name}" "$(date +%s.%N)" >> "$SETUP_LOG"
for a in "$@"; do printf '[%s]' "$a" >> "$SETUP_LOG"; done
echo >> "$SETUP_LOG"
"$KORVANE_REG" add 'HKLM\\SOFTWARE\\Mirovex\\Korvane\\{name}' /v Version /t REG_SZ /d 1.0.{type} /f >/dev/null || exit 9
exit 0
"""


def make_release(work, scale):
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    for name, ctype, rnd, lib, text in COMPONENTS:
        src = os.path.join(work, "src", name)
        archive = os.path.join(www, name + ".7z")
        benchlib.mixed_tree(src, int(rnd * scale), int(lib * scale), max(1, int(text * scale)), seed=ctype)
        setup = os.path.join(src, "Setup.exe")
        if not os.path.exists(setup):
            with open(setup, "w") as f:
                f.write(SETUP.format(name=name, type=ctype))
            os.chmod(setup, 0o755)
        if not os.path.exists(archive):
            subprocess.run(["/usr/bin/7zz", "a", "-bd", "-bso0", archive + ".part", "./*", "-x!.complete"],
                           cwd=src, check=True)
            os.rename(archive + ".part", archive)
    return www


def start_service(folder):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(benchlib.ROOT, "tests/fixtures/update_service.py"),
                             "--dir", folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line:
        sys.exit("the update service did not start")
    return proc, json.loads(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(benchlib.ROOT, "build"))
    ap.add_argument("--baseline", default=None, help="another build whose driver runs in every round too")
    ap.add_argument("--baseline-name", default=None, help="what the baseline build is, for the table")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0, help="factor on every component's size")
    ap.add_argument("--work", default=None, help="folder for the release and the machine (kept between runs)")
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    args = ap.parse_args()

    driver = benchlib.build_tool(args.build, "bench/korvane-install-bench")
    baseline = benchlib.build_tool(args.baseline, "bench/korvane-install-bench") if args.baseline else None
    reg = benchlib.build_tool(args.build, "tools/korvane-reg/korvane-reg")
    benchlib.require("/usr/sbin/nginx", "/usr/bin/aria2c", "/usr/bin/md5sum", "/usr/bin/7zz", "/usr/bin/time")
    load_before = benchlib.loadavg()
    work, owned = benchlib.work_folder(args.work, "korvane-bench-install-")
    service = nginx = None
    try:
        www = make_release(work, args.scale)
        manifests = {name: benchlib.manifest(os.path.join(work, "src", name)) for name, *_ in COMPONENTS}
        digests = {name: benchlib.md5_of(os.path.join(www, name + ".7z")) for name, *_ in COMPONENTS}
        sizes = {name: os.path.getsize(os.path.join(www, name + ".7z")) for name, *_ in COMPONENTS}
        total_mib = sum(sizes.values()) / (1 << 20)

        port = benchlib.free_port()
        nginx = benchlib.start_nginx(os.path.join(work, "nginx"), www, port)
        svc_dir = os.path.join(work, "service")
        os.makedirs(svc_dir, exist_ok=True)
        service, info = start_service(svc_dir)
        components = [{"type": ctype, "name": name, "url": f"http://127.0.0.1:{port}/{name}.7z",
                       "size": sizes[name], "md5": digests[name].upper(), "version": "9.9"}
                      for name, ctype, *_ in COMPONENTS]
        reply = {"code": 0, "data": {"version": "3.1.4", "components": components}}
        config = {"routes": {"POST /v3/pcqzv_client_update": {
            "status": 200, "headers": {"Content-Type": "application/json; charset=utf-8"}, "body": json.dumps(reply)}}}
        with open(os.path.join(svc_dir, "config.json.part"), "w") as f:
            json.dump(config, f)
        os.rename(os.path.join(svc_dir, "config.json.part"), os.path.join(svc_dir, "config.json"))

        machine = os.path.join(work, "machine")
        benchlib.remove(machine)
        os.makedirs(machine)
        hosts = {}
        for name in info["hosts"]:
            hosts[name + ":443"] = f"127.0.0.1:{info['https_port']}"
            hosts[name + ":80"] = f"127.0.0.1:{info['http_port']}"
        with open(os.path.join(machine, "machine.json"), "w") as f:
            json.dump({"hosts": hosts, "ca_file": info["ca_file"], "open_urls": False}, f)
        setup_log = os.path.join(work, "setup.log")
        env = dict(os.environ, KORVANE_MACHINE=machine, KORVANE_REG=reg, SETUP_LOG=setup_log)
        c_drive = os.path.join(machine, "drives", "C")
        work_dir = os.path.join(c_drive, "Users", "korvane", "AppData", "Local", "Temp", "Korvane")
        data_dir = os.path.join(c_drive, "KorvaneData")
        peers_dir = os.path.join(work, "peers")

        def check_trees(component_root, who):
            for name, *_ in COMPONENTS:
                got = benchlib.manifest(os.path.join(component_root, name))
                if got != manifests[name]:
                    sys.exit(f"{who}: the extracted {name} differs from its source")
            with open(setup_log) as f:
                lines = f.read().splitlines()
            if [ln.split(":")[0] for ln in lines] != [name for name, *_ in COMPONENTS]:
                sys.exit(f"{who}: the setup programs ran as {lines}")

        def clean_ours():
            benchlib.remove(os.path.join(work_dir), data_dir, setup_log)

        def run_ours(extra=(), program=driver):
            clean_ours()
            out = os.path.join(work, "driver.json")
            with open(out, "w") as f:
                rc, wall, cpu, rss = benchlib.timed([program, *extra], env=env, stdout=f)
            with open(out) as f:
                report = json.loads(f.read())
            if rc != 0 or not report["ok"]:
                sys.exit(f"the installation failed: {report}")
            for name, *_ in COMPONENTS:
                if benchlib.md5_of(os.path.join(work_dir, name + ".7z")) != digests[name]:
                    sys.exit(f"ours: the downloaded {name}.7z is wrong")
            check_trees(os.path.join(data_dir, "Component"), "ours")
            return wall, cpu, rss, report

        peer_steps = ["aria2c -x8 -s8 -k10M", "md5sum", "7zz x", "Setup.exe"]

        def run_peers():
            benchlib.remove(peers_dir, setup_log)
            os.makedirs(peers_dir)
            spent = {step: [0.0, 0.0, 0] for step in peer_steps}
            rss = 0
            for name, *_ in COMPONENTS:
                archive = os.path.join(peers_dir, name + ".7z")
                folder = os.path.join(peers_dir, "Component", name)
                os.makedirs(folder)
                commands = [
                    ["/usr/bin/aria2c", "-x8", "-s8", "-k10M", "--file-allocation=trunc", "-q", "-d", peers_dir,
                     "-o", name + ".7z", f"http://127.0.0.1:{port}/{name}.7z"],
                    ["/bin/sh", "-c", 'exec /usr/bin/md5sum "$1" > "$1.md5"', "md5sum", archive],
                    ["/usr/bin/7zz", "x", "-bd", "-bso0", "-y", "-o" + folder, archive],
                    ["/bin/sh", os.path.join(folder, "Setup.exe")],
                ]
                for step, cmd in zip(peer_steps, commands):
                    rc, wall, cpu, step_rss = benchlib.timed(cmd, env=env, cwd=folder if step == "Setup.exe" else None)
                    if rc != 0:
                        sys.exit(f"peer step {step} failed on {name} with exit status {rc}")
                    spent[step][0] += wall
                    spent[step][1] += cpu
                    spent[step][2] = max(spent[step][2], step_rss)
                    rss = max(rss, step_rss)
                if open(archive + ".md5").read().split()[0] != digests[name]:
                    sys.exit(f"peers: the downloaded {name}.7z is wrong")
            check_trees(os.path.join(peers_dir, "Component"), "peers")
            return spent, rss

        ours = benchlib.Subject("korvane-install-bench (the install flow)", None)
        base = (benchlib.Subject(f"korvane-install-bench of {args.baseline_name or args.baseline}", None)
                if baseline else None)
        peers = benchlib.Subject("peer steps by hand, summed", None)
        per_step = {step: benchlib.Subject(f"  of which {step} (3 runs)", None) for step in peer_steps}
        for _ in range(args.runs):
            wall, cpu, rss, _ = run_ours()
            ours.walls.append(wall)
            ours.cpus.append(cpu)
            ours.rss = max(ours.rss, rss)
            if base:
                wall, cpu, rss, _ = run_ours(program=baseline)
                base.walls.append(wall)
                base.cpus.append(cpu)
                base.rss = max(base.rss, rss)
            spent, rss = run_peers()
            peers.walls.append(sum(w for w, _, _ in spent.values()))
            peers.cpus.append(sum(c for _, c, _ in spent.values()))
            peers.rss = max(peers.rss, rss)
            for step, (w, c, r) in spent.items():
                per_step[step].walls.append(w)
                per_step[step].cpus.append(c)
                per_step[step].rss = max(per_step[step].rss, r)
        _, _, _, stepped = run_ours(["--steps"])
        setup_seconds = setup_share(stepped, setup_log)
        clean_ours()
        benchlib.remove(peers_dir)
    finally:
        benchlib.stop(nginx)
        if service is not None:
            service.stdin.close()
            benchlib.stop(service)
        if owned:
            benchlib.remove(work)

    subjects = [ours] + ([base] if base else []) + [peers] + list(per_step.values())
    body = benchlib.TABLE_HEAD.format(ref="the peer sum") + benchlib.table_rows(
        f"3 components, {total_mib:.0f} MiB of archives", total_mib, subjects, peers)
    body += (f"\nGoal: within 1.15x of the peer sum: {benchlib.ratio(ours.walls, peers.walls):.2f}x wall, "
             f"{benchlib.ratio(ours.cpus, peers.cpus):.2f}x CPU (per-round medians).\n\n")
    if base:
        body += (f"Against the baseline build: {benchlib.ratio(ours.walls, base.walls):.2f}x wall, "
                 f"{benchlib.ratio(ours.cpus, base.cpus):.2f}x CPU (per-round medians).\n\n")
    body += ("Where our time goes (one more run, its steps timed one by one in the flow's order):\n\n"
             "| step | wall s |\n|---|---|\n")
    for name, seconds in stepped["steps"]:
        body += f"| {name} | {seconds:.2f} |\n"
        if name == "download and md5":
            body += f"| - of which MD5 of the three archives (timed again after the download) | {stepped['md5_seconds']:.2f} |\n"
        if name == "extract and setup":
            body += (f"| - of which the private copies the extraction reads, digested as they are made (timed "
                     f"again after the installation) | {stepped['copy_seconds']:.2f} |\n")
            body += f"| - of which setup programs (from their start to the next step) | {setup_seconds:.2f} |\n"
    body += (f"\n{args.runs} interleaved rounds (ours, then the peers' twelve steps); RSS is the largest of "
             f"any process; median of the whole run: {statistics.median(ours.walls):.2f} s.\n")
    if args.no_readme:
        print(body)
    else:
        benchlib.write_readme("install", "Whole installation (`bench/install/run.py`)", body, load_before)


def setup_share(stepped, setup_log):
    """Seconds from each setup program's start to the next install note (or the step's end)."""
    try:
        starts = [float(line.split(":")[1]) for line in open(setup_log).read().splitlines()]
    except (OSError, ValueError, IndexError):
        return float("nan")
    installs = [t for t, state, _ in stepped["notes"] if state == "install"]
    ends = installs[1:] + [installs[0] + dict(stepped["steps"])["extract and setup"]] if installs else []
    return sum(end - start for start, end in zip(starts, ends))


if __name__ == "__main__":
    main()
