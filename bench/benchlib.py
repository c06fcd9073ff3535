"""What every benchmark script shares: timing a command with /usr/bin/time, running peers
interleaved round by round, the table, and writing that table into bench/README.md.

A subject is one tool under test: a label, a function that gives its command line for a
round, and optionally a function run before each round (outside the timing) and one that
checks the output after it (outside the timing too; it raises SystemExit on a wrong output).
"""
import datetime
import glob
import hashlib
import os
import platform
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "bench", "README.md")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def require(*tools):
    for tool in tools:
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing (scripts/install-deps installs it)")


def build_tool(build, relative):
    path = os.path.abspath(os.path.join(build, relative))
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} not found: build first (cmake --build {build} --target {os.path.basename(path)})")
    return path


def random_file(path, mib, chunk=1 << 20):
    """A file of `mib` MiB of random bytes; kept when it already has that size."""
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    with open("/dev/urandom", "rb") as src, open(path, "wb") as out:
        for _ in range(mib):
            out.write(src.read(chunk))


def work_folder(given, prefix):
    """(folder, owned): a temporary folder removed at the end unless the caller named one."""
    if given:
        os.makedirs(given, exist_ok=True)
        return given, False
    return tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("TMPDIR", "/tmp")), True


def start_nginx(prefix, root, port, locations=""):
    """Debian's nginx serving `root` on 127.0.0.1:port in the foreground (sendfile on)."""
    os.makedirs(prefix, exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    temp = "".join(f"  {k}_temp_path {prefix}/{k};\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    # Workers run as root too when we are root, so that they can read files in a private folder.
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(f"""{user}daemon off;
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
{locations}  }}
}}
""")
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", prefix, "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(port, exit_on_failure=False):
        proc.kill()
        sys.exit("nginx did not start; see " + prefix + "/error.log")
    return proc


def wait_for_port(port, exit_on_failure=True):
    for _ in range(500):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.1):
                return True
        except OSError:
            time.sleep(0.02)
    if exit_on_failure:
        sys.exit(f"nothing listens on 127.0.0.1:{port}")
    return False


def stop(proc):
    if proc is not None and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def timed(cmd, env=None, cwd=None, stdout=subprocess.DEVNULL):
    """(exit status, wall s, user + system CPU s, peak RSS KiB) of one run, by /usr/bin/time -v."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, tempfile.TemporaryFile("w+") as err:
        rc = subprocess.call(["/usr/bin/time", "-v", "-o", tf.name] + cmd, env=env, cwd=cwd,
                             stdout=stdout, stderr=err)
        text = tf.read()
        if rc != 0:
            err.seek(0)
            sys.stderr.write("".join(err.readlines()[-20:]))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)", text).group(1)
    parts = [float(p) for p in wall.split(":")]
    seconds = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return rc, seconds, user + system, rss


class Subject:
    def __init__(self, label, command, prepare=None, check=None, env=None, cwd=None):
        self.label, self.command, self.prepare, self.check = label, command, prepare, check
        self.env, self.cwd = env, cwd
        self.walls, self.cpus, self.rss = [], [], 0

    def run_once(self):
        if self.prepare:
            self.prepare()
        rc, wall, cpu, rss = timed(self.command(), env=self.env, cwd=self.cwd)
        if rc != 0:
            sys.exit(f"{self.label} failed with exit status {rc}")
        if self.check:
            self.check()
        self.walls.append(wall)
        self.cpus.append(cpu)
        self.rss = max(self.rss, rss)


def interleave(subjects, runs):
    """Round r runs every subject once, in turn, so that a change of load hits all alike."""
    for _ in range(runs):
        for s in subjects:
            s.run_once()


def ratio(a_values, b_values):
    """Median of the per-round ratios a/b (rounds were interleaved)."""
    return statistics.median(a / b for a, b in zip(a_values, b_values) if b > 0)


TABLE_HEAD = ("| case | tool | median wall s | MiB/s | median CPU s | peak RSS MiB | wall vs {ref} | CPU vs {ref} |\n"
              "|---|---|---|---|---|---|---|---|\n")


def table_rows(case, mib, subjects, reference):
    """Rows for one case; the ratios are medians of per-round ratios to `reference`."""
    rows = []
    for s in subjects:
        wall = statistics.median(s.walls)
        rate = f"{mib / wall:.0f}" if mib and wall > 0 else "-"  # a step too short for the clock
        rows.append(f"| {case} | {s.label} | {wall:.2f} | {rate} | {statistics.median(s.cpus):.2f} "
                    f"| {s.rss / 1024:.1f} | {ratio(s.walls, reference.walls):.2f} "
                    f"| {ratio(s.cpus, reference.cpus):.2f} |\n")
    return "".join(rows)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    return f"{os.cpu_count()} x {cpu}, {mem:.0f} GiB RAM, Linux {platform.release()}"


def filesystem(path):
    out = subprocess.run(["df", "-T", path], capture_output=True, text=True).stdout.splitlines()
    return out[-1].split()[1] if len(out) > 1 else "?"


def write_readme(key, title, body, load_before):
    """Replaces (or appends) the section of `key` in bench/README.md."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    section = (f"<!-- {key} -->\n## {title}\n\n{now}; {machine()}; load average {load_before} before, "
               f"{loadavg()} after (1, 5, 15 min)."
               f"{' Taken on a loaded machine: judge by CPU time and the interleaved ratios.' if float(load_before.split()[0]) > 2 else ''}"
               f"\n\n{body.rstrip()}\n<!-- /{key} -->\n")
    text = open(README).read() if os.path.exists(README) else "# Benchmark results\n\n"
    pattern = re.compile(rf"<!-- {re.escape(key)} -->\n.*?<!-- /{re.escape(key)} -->\n", re.S)
    text = pattern.sub(lambda _: section, text) if pattern.search(text) else text.rstrip() + "\n\n" + section
    with open(README, "w") as f:
        f.write(text)
    print(section)


def remove(*paths):
    for p in paths:
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p, ignore_errors=True)
        elif os.path.lexists(p):
            os.remove(p)


WORDS = ("install component archive window folder registry service download verify extract setup "
         "progress device event queue upload session digest slice index thread buffer stream "
         "the a of to and in is it for on with as at by from that this be are was").split()


def mixed_tree(src, random_mib, lib_mib, text_mib, seed=16):
    """Random files, host shared libraries and many small text files; kept once complete."""
    if os.path.exists(os.path.join(src, ".complete")):
        return
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "data"))
    for i in range(0, random_mib, 50):
        random_file(os.path.join(src, "data", f"blob{i // 50}.bin"), min(50, random_mib - i))
    libs = os.path.join(src, "lib")
    os.makedirs(libs)
    budget = lib_mib << 20
    for path in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")):
        if budget <= 0:
            break
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        size = os.path.getsize(path)
        if size > budget or size > 64 << 20:
            continue
        shutil.copyfile(path, os.path.join(libs, os.path.basename(path)))
        budget -= size
    rng = random.Random(seed)
    written, n = 0, 0
    while written < text_mib << 20:
        folder = os.path.join(src, "text", f"d{n // 500:03d}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(2048, 6144)
        words = []
        length = 0
        while length < size:
            w = rng.choice(WORDS)
            words.append(w)
            length += len(w) + 1
        text = " ".join(words)[:size] + "\n"
        with open(os.path.join(folder, f"f{n:05d}.txt"), "w") as f:
            f.write(text)
        written += len(text)
        n += 1
    open(os.path.join(src, ".complete"), "w").close()


def md5_of(path):
    """Hex MD5 of a file, read in 1 MiB blocks."""
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def manifest(root):
    """{relative path: (size, MD5)} of every file below root."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel == ".complete":
                continue
            out[rel] = (os.path.getsize(path), md5_of(path))
    return out
