#!/usr/bin/python3
"""The demo after the build (scripts/demo runs it; see `scripts/demo --help`).

Makes a fresh demo machine in BUILD/demo/, a three-component release served by the local
update service, a stamped copy of the installer, and runs it: on the display for a person to
click through, or under Xvfb driven by xdotool. It follows the window through the kit's UI
trace (machine.json "ui_trace"), never through fixed sleeps, and ends with a summary. Exit 0
only when the installation completed.
"""

import argparse
import ctypes
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = os.path.join(ROOT, "tests", "fixtures", "update_service.py")
COLLECTOR = os.path.join(ROOT, "tests", "fixtures", "collector.py")
COLLECTOR_KEY = os.path.join(ROOT, "tests", "fixtures", "collector_test_key.pem")
# The reporting library's built-in collector; the hosts map sends it to the local one.
COLLECTOR_HOST = "ostrel-collector.mirovex.com:8081"
DOWNLOAD_HOST = "download.korvane.mirovex.com"
WINDOW = "korvane_install"
MESSAGE_BOX = "korvane_install_messagebox"
RELEASE_VERSION = "5.2.0"
# The first line of a report of AddressSanitizer, LeakSanitizer, UBSan or ThreadSanitizer.
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error: ")
# What the publisher stamps on the demo's installer (korvane-stamp --json).
STAMP = {"channel_id": 2001, "app_id": "com.mirovex.demo", "app_type": 1, "build_id": 42}
# %TEMP%\Korvane\korvane_install.log of the demo machine's user.
LOG = r"C:\Users\korvane\AppData\Local\Temp\Korvane\korvane_install.log"
ERROR_TEXTS = ("安装失败，请重试", "网络下载失败，请检查网络后重新安装")
PAGES = (("install_complete_card", "completion page"), ("installing_card", "installing page"),
         ("custom_install_card", "start page, custom card open"), ("install_start_card", "start page"))

# Each Setup.exe installs its files where the product looks for them and records its
# version, as the real setup programs do; the options the installer passes are logged. Of
# its environment the installer hands its programs only a short list (the machine,
# KORVANE_MACHINE, among it), so the registry tool and the logs are written into the scripts
# (@REG@, @SETUP_LOG@, @APP_STORE_LOG@, each as a quoted shell word).
SETUP = r"""#!/bin/sh
set -e
here=$(dirname "$0")
reg() { @REG@ "$@" >/dev/null; }
# A Windows path of this machine's drive folders as a host path.
host() { printf '%s/drives/%.1s%s' "$KORVANE_MACHINE" "$1" "$(printf '%s' "${1#?:}" | tr '\\' '/')"; }
install_path=$(@REG@ query 'HKLM\SOFTWARE\Mirovex\Korvane' /v InstallPath | sed -n 's/^ *InstallPath *REG_SZ *//p')
reg add '@KEY@' /v Version /t REG_SZ /d '@VERSION@' /f
target="@TARGET@"
mkdir -p "$(host "$target")"
cp -p "$here"/payload/* "$(host "$target")/"
printf '%s\t%s\t%s\n' '@NAME@' "$target" "$*" >> @SETUP_LOG@
"""

# The app store the completion page starts: it only notes how it was started.
APP_STORE = """#!/bin/sh
printf '%s\\n' "$*" >> @APP_STORE_LOG@
"""

COMPONENTS = [
    # name, type, registry key, install folder (shell text), version, payload files
    ("Korvane", 1, r"HKLM\SOFTWARE\Mirovex\Korvane\Korvane", "$install_path\\Application\\4.8.1", "4.8.1",
     {"KorvaneStore.exe": APP_STORE, "Korvane.exe": "#!/bin/sh\nexit 0\n"}),
    ("KorvaneBox", 2, r"HKLM\SOFTWARE\KorvaneBox", "C:\\Program Files\\KorvaneBox", "7.0.2",
     {"KorvaneBox.exe": "#!/bin/sh\nexit 0\n", "KorvaneBoxVM.exe": "#!/bin/sh\nexit 0\n"}),
    ("Image", 3, r"HKLM\SOFTWARE\Mirovex\Korvane\Image", "$install_path\\Image", "13.0.7",
     {"system.vdi": None}),
]
IMAGE_BYTES = 12 * 1024 * 1024  # big enough for the progress line to move

REGISTRY_KEYS = [
    r"HKLM\SOFTWARE\Mirovex\Korvane",
    r"HKLM\SOFTWARE\Mirovex\Korvane\Korvane",
    r"HKLM\SOFTWARE\Mirovex\Korvane\Image",
    r"HKLM\SOFTWARE\Mirovex\Korvane\Settings\KorvaneStore",
    r"HKLM\SOFTWARE\KorvaneBox",
    r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Korvane",
    r"HKCR\Korvane",
    r"HKCR\Korvane\shell\open\command",
]


class DemoFailed(Exception):
    pass


BEGAN = time.monotonic()


PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Runs in the child before its program: SIGKILL when the driver ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def say(text):
    print("demo [%5.1fs] %s" % (time.monotonic() - BEGAN, text), flush=True)


class Trace:
    """Reads ui_trace.jsonl as the kit appends to it; apply() keeps each window's last line."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.windows = {}
        self.closed = set()

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        data = self.partial + data
        *complete, self.partial = data.split(b"\n")
        return [json.loads(l) for l in complete if l.strip()]

    def apply(self, line):
        if line["event"] == "close":
            self.windows.pop(line["window"], None)
            self.closed.add(line["window"])
        else:
            self.windows[line["window"]] = line
            self.closed.discard(line["window"])

    def control(self, window, name):
        line = self.windows.get(window)
        if line is None:
            return None
        for c in line["controls"]:
            if c["name"] == name:
                return c
        return None

    def shown(self, window, name):
        c = self.control(window, name)
        return c is not None and c["shown"]


class Demo:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.headless = args.headless
        self.timeout = args.timeout
        self.demo = os.path.join(self.build, "demo")
        self.machine = os.path.join(self.demo, "machine")
        self.shots = os.path.join(self.demo, "screenshots")
        self.children = []  # (name, Popen), stopped last first
        self.x_windows = {}  # class name -> X window id
        self.pages = []
        self.status = None
        self.installer = None
        self.trace = Trace(os.path.join(self.machine, "ui_trace.jsonl"))
        self.reg_tool = self.program("tools/korvane-reg/korvane-reg")
        self.stamp_tool = self.program("tools/korvane-stamp")
        self.unstamped = self.program("installer/korvane_install")

    def program(self, relative):
        path = os.path.join(self.build, relative)
        if not os.access(path, os.X_OK):
            raise DemoFailed("%s is not built (run scripts/demo without --no-build)" % path)
        return path

    # --- Children ---

    def start(self, name, argv, **kw):
        # Every child also dies with the driver, however the driver ends (SIGKILL, SIGHUP):
        # stop_all covers only the ends the driver sees.
        proc = subprocess.Popen(argv, preexec_fn=die_with_parent, **kw)
        self.children.append((name, proc))
        return proc

    def stop_all(self):
        for name, proc in reversed(self.children):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.children = []

    # --- Set-up ---

    def fresh_folders(self):
        # Only ever a folder an earlier demo made (it carries the marker).
        marker = os.path.join(self.demo, ".korvane-demo")
        if os.path.lexists(self.demo):
            made_by_demo = os.path.isfile(marker) or all(
                os.path.isfile(os.path.join(self.demo, f)) for f in ("machine/machine.json", "service/config.json"))
            if not made_by_demo:
                raise DemoFailed("%s exists and is not a demo folder; not removing it" % self.demo)
            shutil.rmtree(self.demo)
        for sub in ("machine", "release/files", "service", "screenshots"):
            os.makedirs(os.path.join(self.demo, sub))
        open(marker, "w").close()

    def env(self):
        env = dict(os.environ)
        env["KORVANE_MACHINE"] = self.machine
        return env

    def script(self, text):
        """A script with the host paths it needs written in, as quoted shell words."""
        return (text.replace("@REG@", shlex.quote(self.reg_tool))
                .replace("@SETUP_LOG@", shlex.quote(os.path.join(self.demo, "setup.log")))
                .replace("@APP_STORE_LOG@", shlex.quote(os.path.join(self.demo, "app_store.log"))))

    def make_release(self):
        files = os.path.join(self.demo, "release", "files")
        entries = []
        for name, ctype, key, target, version, payload in COMPONENTS:
            src = os.path.join(self.demo, "release", "src", name)
            os.makedirs(os.path.join(src, "payload"))
            for fname, text in payload.items():
                path = os.path.join(src, "payload", fname)
                with open(path, "wb") as f:
                    f.write(os.urandom(IMAGE_BYTES) if text is None else self.script(text).encode())
                os.chmod(path, 0o755 if text is not None else 0o644)
            setup = self.script(SETUP.replace("@KEY@", key).replace("@VERSION@", version)
                                .replace("@TARGET@", target).replace("@NAME@", name))
            with open(os.path.join(src, "Setup.exe"), "w") as f:
                f.write(setup)
            os.chmod(os.path.join(src, "Setup.exe"), 0o755)
            archive = os.path.join(files, name + ".7z")
            subprocess.run(["/usr/bin/7zz", "a", "-t7z", "-mx0", "-bso0", "-bsp0", archive, "."], cwd=src,
                           check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
            with open(archive, "rb") as f:
                data = f.read()
            entries.append({"type": ctype, "name": name,
                            "url": "https://%s/files/%s.7z" % (DOWNLOAD_HOST, name),
                            "size": len(data), "md5": hashlib.md5(data).hexdigest(), "version": version})
        self.components = entries
        return files

    def start_service(self, files):
        service_dir = os.path.join(self.demo, "service")

        def reply(body):
            return {"status": 200, "headers": {"Content-Type": "application/json; charset=utf-8"},
                    "body": json.dumps(body, ensure_ascii=False)}

        switch = {"config": {"items": [{"key_values": [{"value": json.dumps({"enable": True})}]}]}}
        config = {"files_dir": files, "routes": {
            "POST /v3/pcqzv_client_update": reply({"code": 0, "data": {"version": RELEASE_VERSION,
                                                                       "components": self.components}}),
            "POST /v3/pcqzv_get_quillet_conf": reply(switch)}}
        with open(os.path.join(service_dir, "config.json"), "w") as f:
            json.dump(config, f, ensure_ascii=False)
        # Its stdin stays open while we live: it stops when we go, whatever way we go.
        proc = self.start("update service", ["/usr/bin/python3", SERVICE, "--dir", service_dir],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = proc.stdout.readline()
        if not line:
            raise DemoFailed("the update service did not start")
        info = json.loads(line)
        say("update service on 127.0.0.1:%d (HTTPS) and :%d (HTTP)" % (info["https_port"], info["http_port"]))
        return info

    def start_collector(self):
        self.events_file = os.path.join(self.demo, "collector", "events.jsonl")
        os.makedirs(os.path.dirname(self.events_file))
        proc = self.start("collector", ["/usr/bin/python3", COLLECTOR, "--key", COLLECTOR_KEY,
                                        "--events", self.events_file, "--lifetime", "86400"],
                          stdout=subprocess.PIPE)
        line = proc.stdout.readline()
        if not line:
            raise DemoFailed("the analytics collector did not start")
        port = json.loads(line)["port"]
        say("analytics collector on 127.0.0.1:%d" % port)
        return port

    def describe_machine(self, service, collector_port):
        hosts = {COLLECTOR_HOST: "127.0.0.1:%d" % collector_port}
        for name in service["hosts"]:
            hosts[name + ":443"] = "127.0.0.1:%d" % service["https_port"]
            hosts[name + ":80"] = "127.0.0.1:%d" % service["http_port"]
        machine = {"hosts": hosts, "ca_file": service["ca_file"], "open_urls": False,
                   "ui_trace": True, "ui_screenshots": self.shots}
        with open(os.path.join(self.machine, "machine.json"), "w") as f:
            json.dump(machine, f, indent=2)

    def stamp(self):
        stamped = os.path.join(self.demo, "korvane_install")
        payload = json.dumps(STAMP, separators=(",", ":"))
        subprocess.run([self.stamp_tool, self.unstamped, stamped, "--json", payload, "--pad", "8"], check=True)
        say("stamped %s with %s" % (os.path.relpath(stamped, ROOT), payload))
        return stamped

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                           "-nolisten", "unix"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as r:
            while not number.endswith(b"\n"):
                c = r.read(1)
                if not c:
                    break
                number += c
        if not number.strip():
            raise DemoFailed("Xvfb did not start")
        say("Xvfb on display :%s" % number.decode().strip())
        return ":" + number.decode().strip()

    # --- Following the window ---

    def page_of(self, window):
        if window == MESSAGE_BOX:
            title = self.trace.control(MESSAGE_BOX, "title_label")
            return "message box" + (" \"%s\"" % title["text"] if title and title["text"] else "")
        for card, page in PAGES:
            if self.trace.shown(WINDOW, card):
                return page
        return None

    def note(self, lines):
        """Takes in the trace's new lines one by one, printing the pages and the status line
        as they change."""
        for line in lines:
            self.trace.apply(line)
            window = line["window"]
            if line["event"] == "close":
                if window == WINDOW:
                    continue
                window = WINDOW  # back to the main window's page
            page = self.page_of(window)
            if page and (not self.pages or self.pages[-1] != page):
                self.pages.append(page)
                say("page: " + page)
            if window == WINDOW:
                status = self.trace.control(WINDOW, "installing_precent_label")
                if status and status["shown"] and status["text"] != self.status:
                    self.status = status["text"]
                    say("  " + self.status)

    def refusal(self):
        """The line with which the installer refused to start, as ": <line>", or "". Run as
        root, it refuses a machine folder that anyone but root may change, or one below a folder
        that is not root's: the demo's machine is in the build folder (build-demo/demo/)."""
        path = os.path.join(self.demo, "installer.out")
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(path) else []
        said = [l for l in lines if l.startswith("korvane_install: ")]
        if not said:
            return ""
        hint = ""
        if "the machine folder must be root's" in said[-1]:
            hint = (" (run as root, the demo's build folder, build-demo/ in the checkout, and every folder above it "
                    "must be root's alone: run the demo as their owner instead, or from a checkout root owns)")
        return ": " + said[-1] + hint

    def wait(self, what, condition, timeout):
        """Follows the trace until condition() holds; fails when the installer ends first."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            self.note(self.trace.poll())
            if condition():
                return
            if self.headless and self.failed_text():
                raise DemoFailed("the installer shows the error \"%s\"" % self.status)
            if self.installer.poll() is not None:
                self.note(self.trace.poll())
                if condition():
                    return
                raise DemoFailed("the installer ended (exit %d) while waiting for %s%s" %
                                 (self.installer.returncode, what, self.refusal()))
            if deadline is not None and time.monotonic() > deadline:
                raise DemoFailed("no %s within %d s" % (what, timeout))
            time.sleep(0.05)

    def failed_text(self):
        return self.status in ERROR_TEXTS

    def mapped(self, window):
        """Waits until the X server shows the window: the trace notes the show request, and
        a click before the map would be lost."""
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % window],
                                   check=True, env=self.run_env, capture_output=True, text=True,
                                   timeout=self.timeout)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            raise DemoFailed("the X server never showed the window %s" % window)
        self.x_windows[window] = found.stdout.split()[0]

    def click(self, name, window=WINDOW):
        c = self.trace.control(window, name)
        if c is None or not c["shown"] or not c["enabled"]:
            raise DemoFailed("%s is not there to click" % name)
        x, y, w, h = c["rect"]
        say("click %s" % name)
        # Relative to the X window itself: it may have moved since the trace's last line.
        subprocess.run(["xdotool", "mousemove", "--window", self.x_windows[window], str(x + w // 2),
                        str(y + h // 2), "click", "1"], check=True, env=self.run_env)

    def drive(self):
        t = self.timeout
        self.wait("main window", lambda: WINDOW in self.trace.windows or MESSAGE_BOX in self.trace.windows, t)
        if WINDOW not in self.trace.windows:
            text = self.trace.control(MESSAGE_BOX, "content_label")
            raise DemoFailed("the installer refused the machine: %s" % (text["text"] if text else "?"))
        self.mapped(WINDOW)
        self.click("authorize_option")
        self.wait("install button enabled",
                  lambda: (self.trace.control(WINDOW, "install_btn") or {}).get("enabled"), t)
        self.click("install_btn")
        self.wait("installing page", lambda: self.trace.shown(WINDOW, "installing_card"), t)
        self.wait("completion page", lambda: self.trace.shown(WINDOW, "install_complete_card"), t)
        self.click("complete_btn")
        self.wait("window closed", lambda: WINDOW in self.trace.closed, t)
        say("window closed")
        try:
            self.installer.wait(timeout=t)
        except subprocess.TimeoutExpired:
            raise DemoFailed("the installer did not end after its window closed")
        say("installer ended (exit %d)" % self.installer.returncode)

    # --- Result ---

    def host_path(self, windows_path):
        letter, rest = windows_path[0], windows_path[2:].replace("\\", "/")
        return os.path.join(self.machine, "drives", letter) + rest

    def reg_query(self, key, value=None):
        argv = [self.reg_tool, "query", key] + (["/v", value] if value else [])
        r = subprocess.run(argv, capture_output=True, text=True, env=self.env())
        if r.returncode != 0 and "ERROR: The system was unable" not in r.stderr:
            sys.stderr.write(r.stderr[-2000:])
        return r.stdout if r.returncode == 0 else None

    def reg_value(self, key, value):
        out = self.reg_query(key, value)
        if out is None:
            return None
        for line in out.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[0] == value:
                return parts[2]
        return None

    def completed(self):
        """The installer ended well after reaching the completion page, the release is
        registered, every setup program ran, and (when we drove it) the finish button
        started the app store."""
        setup_log = os.path.join(self.demo, "setup.log")
        setups = len(open(setup_log).read().splitlines()) if os.path.exists(setup_log) else 0
        started = os.path.exists(os.path.join(self.demo, "app_store.log"))
        return (self.installer.returncode == 0 and "completion page" in self.pages and setups == len(COMPONENTS) and
                self.reg_value(r"HKLM\SOFTWARE\Mirovex\Korvane", "Version") == RELEASE_VERSION and
                (started or not self.headless))

    def sanitizer_report(self):
        """What a sanitizer of a sanitized build reported in the installer's output (its
        stdout and stderr), from the report's first line on; empty when none."""
        path = os.path.join(self.demo, "installer.out")
        text = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
        found = SANITIZER_REPORT.search(text)
        return text[text.rfind("\n", 0, found.start()) + 1:][-4000:] if found else ""

    def summary(self, seconds):
        print("\n=== demo summary ===")
        print("pages seen:    " + (" -> ".join(self.pages) if self.pages else "none"))
        print("time taken:    %.1f s from start to the window's close" % seconds)
        setup_log = os.path.join(self.demo, "setup.log")
        installed = {}
        if os.path.exists(setup_log):
            for line in open(setup_log, encoding="utf-8"):
                name, where, options = (line.rstrip("\n").split("\t") + ["", ""])[:3]
                installed[name] = (where, options)
        data = self.reg_value(r"HKLM\SOFTWARE\Mirovex\Korvane", "KorvaneData")
        print("components:")
        for c in self.components:
            where, options = installed.get(c["name"], ("not installed", ""))
            print("  %-10s type %d, %s, %d bytes: %s%s" % (c["name"], c["type"], c["version"], c["size"], where,
                                                          "  (setup options: %s)" % options if options else ""))
            if data and c["name"] in installed:
                print("             extracted to %s\\Component\\%s" % (data, c["name"]))
        print("registry values written:")
        for key in REGISTRY_KEYS:
            out = self.reg_query(key)
            if out is None:
                continue
            values = [l.strip() for l in out.splitlines() if l.startswith("    ")]
            if values:
                print("  " + key)
                for v in values:
                    print("      " + "  ".join(p for p in v.split("    ") if p))
        launches = os.path.join(self.machine, "launches.jsonl")
        if os.path.exists(launches):
            for line in open(launches, encoding="utf-8"):
                launch = json.loads(line)
                if launch["file"].endswith("\\KorvaneStore.exe"):
                    print("finish button:  started %s %s (launch record)" % (launch["file"], launch["parameters"]))
        store_log = os.path.join(self.demo, "app_store.log")
        if os.path.exists(store_log):
            print("app store got:  " + open(store_log, encoding="utf-8").read().strip())
        log = self.host_path(LOG)
        print("installer log: %s  (%s)" % (log, LOG))
        shots = sorted(os.listdir(self.shots)) if os.path.isdir(self.shots) else []
        print("screenshots:   %s  (%s)" % (self.shots, ", ".join(shots) if shots else "none"))
        print("machine:       %s  (ui_trace.jsonl, launches.jsonl, registry.db)" % self.machine)
        self.events_summary()

    def events_summary(self):
        """The analytics events the collector received, by code, each in sending order."""
        events = []
        if os.path.exists(getattr(self, "events_file", "")):
            for line in open(self.events_file, encoding="utf-8"):
                try:
                    event = json.loads(line)
                except ValueError:
                    continue  # a line the collector was still writing when it stopped
                if "params" in event:
                    events.append(event)
        events.sort(key=lambda e: int(e["params"].get("seq", "-1")))
        print("analytics events received: %d  (%s)" % (len(events), self.events_file))
        by_code = {}
        for event in events:
            by_code.setdefault(event["code"], []).append(event["params"])
        for code in sorted(by_code):
            print("  %s: %d" % (code, len(by_code[code])))
            for p in by_code[code]:
                what = " ".join(x for x in (p.get("card_id", ""), p.get("element_id", "")) if x)
                extra = ", ".join("%s=%s" % (k, p[k]) for k in ("setup", "source_card_id", "error_code",
                                                                 "error_message", "duration_time") if k in p)
                print("      #%s %s%s" % (p.get("seq", "?"), what, "  (%s)" % extra if extra else ""))

    def log_tail(self, count=8):
        log = self.host_path(LOG)
        if os.path.exists(log):
            lines = [l for l in open(log, encoding="utf-8", errors="replace").read().splitlines() if l.strip()]
            print("last lines of the installer log:")
            for l in lines[-count:]:
                print("  " + l)

    def run(self):
        began = time.monotonic()
        self.fresh_folders()
        say("demo machine %s" % self.machine)
        files = self.make_release()
        say("release %s: %s" % (RELEASE_VERSION, ", ".join("%s.7z" % c["name"] for c in self.components)))
        service = self.start_service(files)
        collector_port = self.start_collector()
        self.describe_machine(service, collector_port)
        stamped = self.stamp()
        self.run_env = self.env()
        if self.headless:
            self.run_env["DISPLAY"] = self.start_xvfb()
            self.run_env.pop("WAYLAND_DISPLAY", None)
            self.run_env.pop("SDL_VIDEODRIVER", None)
        output = open(os.path.join(self.demo, "installer.out"), "wb")
        started = time.monotonic()
        self.installer = self.start("installer", [stamped], env=self.run_env, stdout=output,
                                    stderr=subprocess.STDOUT, cwd=self.demo)
        ok = False
        try:
            if self.headless:
                self.drive()
            else:
                say("the installer's window is open: click through it (accept the terms, install, finish)")
                self.wait("the installer to end", lambda: False if self.installer.poll() is None else True, None)
            ok = self.completed()
            if not ok:
                say("the installation did not complete" + self.refusal())
        except (DemoFailed, subprocess.CalledProcessError) as e:
            say("FAILED: %s" % e)
        finally:
            taken = time.monotonic() - started
            self.stop_all()
            output.close()
        report = self.sanitizer_report()
        if report:
            say("FAILED: the installer's output holds a sanitizer report:\n" + report)
            ok = False
        self.summary(taken)
        if not ok:
            self.log_tail()
        say("%s in %.1f s" % ("completed" if ok else "failed", time.monotonic() - began))
        return 0 if ok else 1


def main(argv):
    parser = argparse.ArgumentParser(description="Runs the demo installation (see scripts/demo --help).")
    parser.add_argument("--build", required=True, help="the build folder with the programs")
    parser.add_argument("--headless", action="store_true", help="drive the window under Xvfb")
    parser.add_argument("--timeout", type=int, default=120, help="longest wait for one step, seconds")
    args = parser.parse_args(argv)

    def interrupted(signum, _frame):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    # Ended with scripts/demo, however that ends (killed, a time-out): SIGTERM, so that what
    # the driver started is stopped too. The parent is checked again: it may have ended before.
    parent = os.getppid()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        return 130
    demo = None
    try:
        demo = Demo(args)
        return demo.run()
    except (DemoFailed, subprocess.CalledProcessError, OSError) as e:
        say("FAILED: %s" % e)
        return 1
    except KeyboardInterrupt:
        say("interrupted")
        return 130
    finally:
        if demo is not None:
            demo.stop_all()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
