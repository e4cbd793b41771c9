#!/usr/bin/python3
"""An operator's session on the real programs, started as the README starts them.

scripts/run.sh runs from a copy of the source tree's scripts folder whose build-run is a link to the
real one, so that it prepares its home under the copy's own .home/ (new for every run) and reuses the
built programs. HOME is an empty folder and no XDG_* or NBX_* variable is set. The console runs under
Xvfb with openbox and is driven with real X input (xdotool); a screenshot of each step goes to the
artifacts folder. Every process started here is stopped by its process id; each step has its own time
bound and the whole run is bounded.

Usage: operator_session.py --source SRC --build-run BUILD_RUN --artifacts DIR [--keep]
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from PIL import ImageChops, ImageGrab

TOTAL_SECONDS = 420
PASSWORD = "operator-pw1"


class StepFailed(Exception):
    pass


def log(*words):
    print(f"[{time.monotonic() - T0:7.1f}s]", *words, flush=True)


T0 = time.monotonic()
DEADLINE = T0 + TOTAL_SECONDS
STEP_END = None


# ---- processes ---------------------------------------------------------------------------------------

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    # Orphans of the programs (a relay or server whose parent ended) come back to this process, so that
    # they are found among its descendants and stopped by their ids.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def children_of(pid):
    kids = []
    try:
        for t in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{t}/children") as f:
                kids += [int(k) for k in f.read().split()]
    except OSError:
        pass
    return kids


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for k in children_of(todo.pop()):
            out.append(k)
            todo.append(k)
    return out


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1].split()[0] != "Z"
    except OSError:
        return False


def stop_pids(pids, grace=5.0):
    """SIGTERM to each pid, SIGKILL to those still there after the grace; then reaped where ours."""
    pids = [p for p in pids if alive(p)]
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.monotonic() + grace
    while time.monotonic() < end and any(alive(p) for p in pids):
        reap()
        time.sleep(0.05)
    for p in pids:
        if alive(p):
            log("killing", p, command_of(p))
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
    reap()


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def stop_all_descendants():
    # The deepest first, so that run.sh's own clean-up does not race the kills.
    for _ in range(3):
        pids = descendants(os.getpid())
        if not pids:
            return
        stop_pids(list(reversed(pids)))


# ---- the X display -------------------------------------------------------------------------------------

class Display:
    def __init__(self, tmp, artifacts):
        self.artifacts = artifacts
        self.shots = 0
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                                      "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(artifacts, "xvfb.log"), "w"))
        os.close(w)
        number = b""
        end = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > end or self.xvfb.poll() is not None:
                raise StepFailed("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                raise StepFailed("Xvfb did not give its display number")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()
        log("Xvfb on", self.name, "pid", self.xvfb.pid)
        wm_home = os.path.join(tmp, "wm-home")
        os.makedirs(wm_home)
        wm_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": wm_home, "DISPLAY": self.name}
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(artifacts, "openbox.log"), "w"))
        log("openbox pid", self.wm.pid)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in self.xprop_root(), 20, "the window manager to start")

    def env(self):
        return {"DISPLAY": self.name, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

    def xprop_root(self):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(), capture_output=True,
                           text=True, timeout=10)
        return r.stdout if "window id" in r.stdout else ""

    def xdo(self, *args, check=True, timeout=15):
        try:
            r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            if check:
                raise StepFailed(f"xdotool {' '.join(args)}: no answer in {timeout} s")
            return ""
        if check and r.returncode != 0:
            raise StepFailed(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout

    def windows(self, pid=None, name=None):
        """The visible windows (of a process, with a title matching a regular expression), as (id, title)."""
        args = ["search", "--onlyvisible"]
        if pid:
            args += ["--pid", str(pid)]
        args += ["--name", name or "."]
        out = self.xdo(*args, check=False)
        found = []
        for w in out.split():
            title = self.xdo("getwindowname", w, check=False).strip()
            found.append((w, title))
        return found

    def activate(self, window):
        # (a window that takes no focus, such as "Processing...", never answers --sync)
        self.xdo("windowactivate", "--sync", window, check=False, timeout=4)
        self.xdo("windowfocus", "--sync", window, check=False, timeout=4)
        time.sleep(0.2)

    def key(self, *keys):
        for k in keys:
            self.xdo("key", "--clearmodifiers", "--delay", "60", k)
            time.sleep(0.12)

    def type(self, text):
        self.xdo("type", "--clearmodifiers", "--delay", "40", text)
        time.sleep(0.2)

    def click(self, x, y, button=1):
        # (mousemove --sync waits for a motion, so never returns when the pointer is already there)
        self.xdo("mousemove", str(x), str(y))
        time.sleep(0.2)
        self.xdo("click", str(button))
        time.sleep(0.3)

    def grab(self):
        return ImageGrab.grab(xdisplay=self.name)

    def shot(self, label):
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.shots:02d}-{label}.png")
        try:
            self.grab().save(path)
        except Exception as e:  # a screenshot must not hide the step's own result
            log("screenshot failed:", e)
        return path

    def close(self):
        stop_pids([p for p in (self.wm.pid, self.xvfb.pid)])
        for p in (self.wm, self.xvfb):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass


def wait_for(predicate, seconds, what, interval=0.25):
    # Bounded by the wait's own time, its step's and the whole run's.
    end = min(time.monotonic() + seconds, STEP_END or DEADLINE, DEADLINE)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise StepFailed(f"timed out after {seconds} s waiting for {what}")
        time.sleep(interval)


# ---- the console as run.sh starts it -------------------------------------------------------------------

def make_clone(tmp, source, build_run):
    """A tree holding a copy of the scripts folder and a link to the real build-run: run.sh run from it
    prepares its home under the copy's .home/ and builds nothing when build-run is up to date."""
    clone = os.path.join(tmp, "src")
    shutil.copytree(os.path.join(source, "scripts"), os.path.join(clone, "scripts"), symlinks=True)
    os.symlink(build_run, os.path.join(clone, "build-run"))
    return clone


def session_env(display, home):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "NBX_", "QT_")) and k not in ("SOFTHSM2_CONF", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(HOME=home, DISPLAY=display.name)
    # Leak reports of an instrumented build would only slow the end of each process down.
    env.pop("ASAN_OPTIONS", None)
    return env


class Console:
    """One start of scripts/run.sh and the console it opens."""

    def __init__(self, clone, env, artifacts, label):
        self.log_path = os.path.join(artifacts, f"run-{label}.log")
        self.run = subprocess.Popen([os.path.join(clone, "scripts", "run.sh")], cwd=clone, env=env,
                                    stdin=subprocess.DEVNULL, stdout=open(self.log_path, "w"),
                                    stderr=subprocess.STDOUT)
        log("run.sh pid", self.run.pid)
        self.nbx = None

    def find_nbx(self):
        for p in descendants(self.run.pid):
            if command_of(p).split(" ")[0].endswith("/quendal/nbx/nbx"):
                return p
        return None

    def wait_nbx(self, seconds):
        self.nbx = wait_for(lambda: self.find_nbx() or self.ended(), seconds, "run.sh to start the console")
        if self.nbx is True:
            raise StepFailed(f"run.sh ended with status {self.run.returncode} before starting the console")
        self.children = {p: command_of(p) for p in children_of(self.run.pid)}
        log("nbx pid", self.nbx, "children of run.sh:", self.children)
        return self.nbx

    def ended(self):
        return self.run.poll() is not None

    def stop(self):
        if self.run.poll() is None:
            stop_pids(list(reversed(descendants(self.run.pid))) + [self.run.pid])
        try:
            self.run.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


# ---- the operator's session ------------------------------------------------------------------------------

APP = "Veldmark Domain Manager"
MAIN_TITLE = re.compile(r'^Veldmark Domain Manager \(logged as "Administrator"\)')


class Session:
    def __init__(self, args):
        self.args = args
        self.artifacts = args.artifacts
        self.tmp = tempfile.mkdtemp(prefix="nbx-operator-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.exports = os.path.join(self.tmp, "exports")
        os.makedirs(self.exports)
        self.clone = make_clone(self.tmp, args.source, args.build_run)
        self.base = os.path.join(self.clone, ".home")
        self.display = Display(self.tmp, self.artifacts)
        self.env = session_env(self.display, self.home)
        self.console = None
        self.main = None
        self.failures = []
        self.password = PASSWORD

    # -- helpers

    def step(self, name, seconds, action, fatal=False):
        global STEP_END
        log("step", name, f"(bound {seconds} s)")
        STEP_END = min(time.monotonic() + seconds, DEADLINE)
        start = time.monotonic()
        try:
            action()
            log("  ok", name, f"{time.monotonic() - start:.1f} s")
            self.display.shot(name)
            return True
        except Exception as e:
            detail = str(e) if isinstance(e, StepFailed) else traceback.format_exc()
            log("  FAILED", name + ":", detail)
            self.display.shot(name + "-FAILED")
            self.failures.append(f"{name}: {detail}")
            if fatal or time.monotonic() > DEADLINE:
                raise
            self.close_extra_windows()
            return False
        finally:
            STEP_END = None

    def nbx_windows(self):
        if not self.console or not self.console.nbx:
            return []
        return self.display.windows(pid=self.console.nbx)

    def window(self, pattern, seconds):
        rx = re.compile(pattern)
        return wait_for(lambda: next((w for w, t in self.nbx_windows() if rx.search(t)), None), seconds,
                        f'a window "{pattern}"')

    def others(self):
        return [(w, t) for w, t in self.nbx_windows() if w != self.main]

    def close_extra_windows(self):
        # Escape first (a message box's No or Cancel); then the window manager's close.
        for keys in ("Escape", "Escape", "alt+F4", "alt+F4"):
            extra = self.others()
            if not extra:
                return
            for w, t in extra:
                log("  closing", repr(t), "with", keys)
                self.display.activate(w)
                self.display.key(keys)
            time.sleep(0.5)

    def focus_main(self):
        self.display.activate(self.main)

    def rect(self, window):
        out = subprocess.run(["xwininfo", "-id", window], env=self.display.env(), capture_output=True, text=True,
                             timeout=10).stdout
        v = {k.strip(): int(x) for k, x in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
        return v["Absolute upper-left X"], v["Absolute upper-left Y"], v["Width"], v["Height"]

    def grab_window(self, window):
        x, y, w, h = self.rect(window)
        return self.display.grab().crop((x, y, x + w, y + h)).convert("RGB")

    def config_file(self):
        return os.path.join(self.base, "home", "Configuration", "nbx_data.nbx")

    def anomalies(self):
        path = os.path.join(self.base, "home", "anomalies.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def no_message_box(self):
        extra = self.others()
        if extra:
            raise StepFailed("unexpected windows: " + ", ".join(repr(t) for _, t in extra))

    # -- the trees: the two large white areas of the main frame

    def trees(self):
        img = self.grab_window(self.main)
        w, h = img.size
        px = img.load()
        y = int(h * 0.8)
        runs, start = [], None
        for x in range(w):
            white = px[x, y] == (255, 255, 255)
            if white and start is None:
                start = x
            if (not white or x == w - 1) and start is not None:
                if x - start > 120:
                    runs.append((start, x))
                start = None
        if len(runs) < 2:
            raise StepFailed(f"the two trees not found in the main frame (white runs {runs})")
        def border(p):  # the grey line round each tree (a selected row's highlight is not grey)
            return p[0] == p[1] == p[2] and 150 <= p[0] <= 210
        areas = []
        for x0, x1 in runs[:2]:
            cx = x1 - 6
            top = y
            while top > 0 and not border(px[cx, top - 1]):
                top -= 1
            bottom = y
            while bottom < h - 1 and not border(px[cx, bottom + 1]):
                bottom += 1
            areas.append((x0, top, x1, bottom + 1))
        mx, my, _, _ = self.rect(self.main)
        # Absolute screen rectangles: left tree, right tree.
        return [(mx + a, my + b, mx + c, my + d) for a, b, c, d in areas]

    def focus_tree(self, area):
        # A click in the empty part of the tree gives it the focus and leaves its selection.
        x0, y0, x1, y1 = area
        self.display.click(x1 - 20, y1 - 20)
        time.sleep(0.7)  # past the double-click interval

    def root_row(self, area):
        x0, y0, x1, y1 = area
        return x0 + 60, y0 + 9

    def expand_tree(self, area):
        """The tree fully expanded (Qt's "*" on the root) with its root selected: Home alone may leave
        the root current and not selected."""
        self.focus_tree(area)
        self.display.key("Home", "asterisk", "Down", "Home")
        time.sleep(0.5)

    def tree_images(self, label):
        areas = self.trees()
        for area in areas:
            self.expand_tree(area)
        shot = self.display.grab().convert("RGB")
        images = [shot.crop(a) for a in self.trees()]
        for side, im in zip(("left", "right"), images):
            im.save(os.path.join(self.artifacts, f"trees-{label}-{side}.png"))
        return images

    def status_bar(self):
        self.focus_main()
        img = self.grab_window(self.main)
        w, h = img.size
        return img.crop((0, h - 22, w, h))

    # -- menus: by their accelerators, and counted from the nearest end for items that have none

    def menu(self, *keys):
        self.focus_main()
        self.display.key(*keys)
        time.sleep(0.5)

    def file_dialog(self, title, path, seconds=20):
        w = self.window(title, seconds)
        self.display.activate(w)
        self.display.key("ctrl+a")
        self.display.type(path)
        self.display.key("Return")
        wait_for(lambda: not any(x == w for x, _ in self.nbx_windows()), 10, f'"{title}" to close')

    def answer_save_prompt(self, seconds=3):
        # "Current configuration not saved. Do you want to save it now?": No.
        try:
            w = self.window("^" + re.escape(APP) + "$", seconds)
        except StepFailed:
            return
        self.display.activate(w)
        self.display.key("alt+n")
        time.sleep(0.5)

    # -- the steps

    def start(self, label):
        self.console = Console(self.clone, self.env, self.artifacts, label)
        self.main = None
        self.console.wait_nbx(STEP_END - time.monotonic())
        w = self.window("^" + re.escape(APP) + "$", 120)
        self.display.activate(w)
        # "Select user:": Administrator, by the combo box's keyboard search; Login is the default button.
        self.display.type("Administrator")
        self.display.key("Return")
        return w

    def first_login(self):
        self.start("first")
        w = self.window("^Change password$", 30)
        self.display.activate(w)
        with open(os.path.join(self.base, "user-pin")) as f:
            pin = f.read().strip()
        # "QORV password:" (the token's user PIN), "New password:", "Confirmation:".
        self.display.type(pin)
        self.display.key("Tab")
        self.display.type(self.password)
        self.display.key("Tab")
        self.display.type(self.password)
        self.display.key("Return")
        self.wait_main()

    def wait_main(self):
        def found():
            if self.console.ended():
                raise StepFailed(f"the console ended with status {self.console.run.returncode}")
            for w, t in self.nbx_windows():
                if MAIN_TITLE.search(t):
                    return w
            boxes = [w for w, t in self.nbx_windows() if t == APP]
            if boxes and time.monotonic() - found.since > 20:
                # A message box in place of the frame (its text is in the screenshot): its OK, then
                # whatever the console does next.
                self.display.shot("message-box-in-place-of-the-main-frame")
                for box in boxes:
                    self.display.activate(box)
                    self.display.key("Return")
                try:
                    wait_for(self.console.ended, 10, "the console to end")
                    after = f"ended with status {self.console.run.returncode}"
                except StepFailed:
                    after = "went on"
                raise StepFailed(f"a message box in place of the main frame; after its OK the console {after}")
            return None
        found.since = time.monotonic()
        self.main = wait_for(found, 120, "the main frame")
        log("  main frame", self.main)

    def still_there(self):
        time.sleep(10)
        if self.console.ended():
            raise StepFailed(f"the console ended with status {self.console.run.returncode}")
        if not any(w == self.main for w, _ in self.nbx_windows()):
            raise StepFailed("the main frame is gone")
        self.no_message_box()

    def update_all(self):
        devices = len(self.sim_devices())
        self.menu("alt+d", "a")  # Devices > Update all
        w = self.window("^" + re.escape(APP) + "$", 20)
        # The task window lists a row per device; a completed one has a green check.
        def done():
            img = self.grab_window(w)
            green = set()
            red = 0
            for y in range(img.size[1]):
                for x in range(0, img.size[0] // 3):
                    r, g, b = img.getpixel((x, y))
                    if g > 120 and r < 90 and b < 90:
                        green.add(y)
                    if r > 180 and g < 70 and b < 70:
                        red += 1
            rows = len(merge_bands(green))
            if red > 20:
                raise StepFailed(f"a task ended in error ({rows} completed)")
            return rows >= devices
        wait_for(done, 90, f"the {devices} update tasks to complete", interval=1.0)
        # Close hides the window only once every task has completed.
        self.display.activate(w)
        self.display.key("Return")
        wait_for(lambda: not any(x == w for x, _ in self.nbx_windows()), 10, "the task window to close")
        self.focus_main()

    def sim_devices(self):
        devices, address = {}, None
        with open(os.path.join(self.base, "nbxsim.conf")) as f:
            for line in f:
                m = re.match(r"\[device (\S+)\]", line.strip())
                if m:
                    address = m.group(1)
                m = re.match(r"serial\s*=\s*(\S+)", line.strip())
                if m and address:
                    devices[address] = m.group(1)
        return devices

    def trap_port(self):
        with open(os.path.join(self.base, "settings", "user.reg")) as f:
            m = re.search(r'^"TrapPort"=dword:([0-9a-fA-F]+)', f.read(), re.M)
        return int(m.group(1), 16)

    def send_trap(self, address, specific, serial):
        # The devices' own trap sender from their address; its net-snmp state in a folder of its own.
        tool_home = os.path.join(self.tmp, "trap-sender")
        os.makedirs(tool_home, exist_ok=True)
        env = dict(self.env, NBX_HOME=tool_home, HOME=tool_home)
        r = subprocess.run([os.path.join(self.args.build_run, "sim", "nbxsim"), "trap", address,
                            f"127.0.0.1:{self.trap_port()}", str(specific), serial], env=env,
                           capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            raise StepFailed(f"nbxsim trap: {r.stdout}{r.stderr}")

    def trap_request(self, address, specific, list_tabs):
        """A trap from a sample device, then Execute on its row in "Pending Registers & CIKs..."; the
        request completes when the status bar is back as it was with nothing in the anomalies log."""
        devices = self.sim_devices()
        before_bar = self.status_bar()
        before_log = self.anomalies()
        self.send_trap(address, specific, devices[address])
        wait_for(lambda: ImageChops.difference(self.status_bar(), before_bar).getbbox(), 20,
                 "the pending request's icon in the status bar")
        self.menu("alt+d", "Up", "Up", "Return")  # Devices > Pending Registers & CIKs... (last but one)
        w = self.window("^Register or CIK pending requests$", 10)
        self.display.activate(w)
        self.display.key(*(["Tab"] * list_tabs), "space")  # the list's first row selected
        time.sleep(0.3)
        x, y, width, height = self.rect(w)
        self.display.click(x + 50, y + height - 23)  # Execute, the first button of the bottom row
        try:
            wait_for(lambda: not ImageChops.difference(self.status_bar(), before_bar).getbbox()
                     or self.anomalies() != before_log, 30, "the request to complete")
        finally:
            self.display.shot(f"trap-{specific}-after-execute")
        added = self.anomalies()[len(before_log):]
        if added:
            raise StepFailed("anomalies.log: " + added.strip())
        self.close_extra_windows()

    def register(self):
        self.trap_request("127.0.0.2", 80, 0)

    def cik(self):
        self.trap_request("127.0.0.3", 79, 1)

    def tree_keys(self, side, name, new_name):
        """A click on the selected root item, Ctrl+S (the file's time changes), then F2 on an item found
        by the tree's keyboard search for its name."""
        area = self.trees()[side]
        self.expand_tree(area)
        time.sleep(0.7)
        self.display.click(*self.root_row(area))
        time.sleep(1.0)
        self.display.key("Escape")  # an edit that did start ends unchanged
        before = os.stat(self.config_file()).st_mtime_ns
        time.sleep(0.05)
        self.focus_main()
        self.display.key("ctrl+s")
        try:
            wait_for(lambda: os.stat(self.config_file()).st_mtime_ns != before, 10,
                     "Ctrl+S to save the configuration file")
        except StepFailed as e:
            self.failures.append(f"tree {side}: {e}")
            self.display.shot(f"tree-{side}-ctrl-s-FAILED")
            log("  FAILED", e)
        self.focus_tree(area)
        self.display.key("Home")
        self.display.xdo("type", "--delay", "30", name)  # within the keyboard search's interval
        time.sleep(0.7)
        self.display.key("F2")
        time.sleep(0.7)
        self.display.key("ctrl+a")
        self.display.type(new_name)
        self.display.key("Return")
        time.sleep(0.7)
        self.close_extra_windows()
        # File > Save, then the name is in the saved file.
        self.menu("alt+f", "s")
        wait_for(lambda: new_name.encode() in open(self.config_file(), "rb").read(), 10,
                 f'the new name "{new_name}" in the saved configuration (F2)')

    def tree_right(self):
        self.tree_keys(1, "host1", "hostA")

    def tree_left(self):
        self.tree_keys(0, "domain1", "domainA")

    def round_trip(self):
        self.menu("alt+f", "s")  # saved, so that New asks nothing
        time.sleep(1)
        before = self.tree_images("before")
        network = os.path.join(self.exports, "network.xml")
        security = os.path.join(self.exports, "security.xml")
        # File > Export to Script Files... (the second item from the end).
        self.menu("alt+f", "Up", "Up", "Return")
        self.file_dialog('^"Network" configuration script file', network)
        self.file_dialog('^"Security Policy" configuration script file', security)
        wait_for(lambda: os.path.exists(network) and os.path.exists(security), 20, "both scripts written")
        self.close_extra_windows()
        self.menu("alt+f", "n")  # File > New configuration
        self.answer_save_prompt()
        time.sleep(2)
        self.display.shot("new-configuration")
        # File > Import from Script File > Network & Security Policy... (the last of the submenu).
        self.menu("alt+f", "Up", "Up", "Up", "Right", "Up", "Return")
        self.file_dialog('^Open "Network" configuration script file', network)
        self.file_dialog('^Open "Security Policy" configuration script file', security)
        wait_for(lambda: any(MAIN_TITLE.search(t) and t.endswith("*") for _, t in self.nbx_windows()), 60,
                 "the imported configuration")
        time.sleep(1)
        self.close_extra_windows()
        after = self.tree_images("after")
        differ = []
        for side, a, b in zip(("left", "right"), before, after):
            box = ImageChops.difference(a, b).getbbox() if a.size == b.size else (0, 0) + a.size
            if box:
                differ.append(f"{side} (pixels x {box[0]}-{box[2]}, y {box[1]}-{box[3]} of the tree)")
                diff = ImageChops.difference(a.resize(b.size) if a.size != b.size else a, b)
                diff.save(os.path.join(self.artifacts, f"trees-diff-{side}.png"))
        if differ:
            raise StepFailed("the trees after the import differ from the original's: " + ", ".join(differ) +
                             " (trees-before-*, trees-after-*, trees-diff-* in the artifacts)")

    def exit(self):
        self.close_extra_windows()
        self.menu("alt+f", "x")  # File > Exit
        self.answer_save_prompt()
        wait_for(self.console.ended, 30, "run.sh to end")
        code = self.console.run.returncode
        if code != 0:
            raise StepFailed(f"run.sh ended with status {code}")
        # run.sh stops the relay and the simulated devices by their ids when the console ends.
        try:
            wait_for(lambda: not any(alive(p) for p in self.console.children), 10, "run.sh's children to end")
        except StepFailed:
            raise StepFailed("left running after run.sh ended: " +
                             ", ".join(c for p, c in self.console.children.items() if alive(p)))

    def second_login(self):
        self.start("second")
        w = self.window("^Password$", 30)
        self.display.activate(w)
        self.display.type(self.password)
        self.display.key("Return")
        self.wait_main()
        time.sleep(2)
        self.no_message_box()

    def run(self):
        self.step("first-start-and-login", 240, self.first_login, fatal=True)
        self.step("main-frame-10s-later", 20, self.still_there, fatal=True)
        # The round trip first: the import marks every device to be updated, as the sample's are
        # before their first update; Update all then runs on the imported configuration.
        self.step("export-new-import", 120, self.round_trip)
        self.step("update-all", 120, self.update_all)
        self.step("register-trap", 60, self.register)
        self.step("cik-trap", 60, self.cik)
        self.step("right-tree-click-ctrl-s-f2", 40, self.tree_right)
        self.step("left-tree-click-ctrl-s-f2", 40, self.tree_left)
        self.step("file-exit", 40, self.exit, fatal=True)
        self.step("second-start-and-login", 120, self.second_login, fatal=True)
        self.step("second-exit", 40, self.exit, fatal=True)

    def close(self):
        if self.console:
            self.console.stop()
        stop_all_descendants()
        self.display.close()
        stop_all_descendants()
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            log("kept", self.tmp)


def merge_bands(bands):
    groups, last = [], None
    for b in sorted(bands):
        if last is None or b > last + 1:
            groups.append([b])
        else:
            groups[-1].append(b)
        last = b
    return groups


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build-run", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.build_run = os.path.abspath(args.build_run)
    if not os.path.exists(os.path.join(args.build_run, "quendal", "nbx", "nbx")):
        print(f"{args.build_run} holds no console: scripts/run.sh --check builds it", file=sys.stderr)
        return 1
    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    become_subreaper()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    session = None
    try:
        session = Session(args)
        session.run()
    except StepFailed as e:
        if session is None:
            print(f"operator session: {e}", file=sys.stderr)
            return 1
    finally:
        if session:
            session.close()
        else:
            stop_all_descendants()
    log(f"run time {time.monotonic() - T0:.1f} s; screenshots in {args.artifacts}")
    if session.failures:
        print("\nFailed steps:", file=sys.stderr)
        for f in session.failures:
            print("  " + f, file=sys.stderr)
        return 1
    print("operator session: every step passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
