#!/usr/bin/env python3
"""Drives the stand-in game (and later the DLL's windows) from the host side.

Everything a player does reaches the programs through the real display:
xdotool sends key and mouse events to an Xvfb display, and mlo_automate.exe
(run under Wine on the same display and prefix) finds windows, clicks
buttons, reads message boxes and drops files.

Used as a library by the tests, and as a command (DISPLAY ":N", PREFIX the
Wine prefix the programs run in):
  thdrive.py run WORKDIR [game options...]        run the game offline on a new display
  thdrive.py keys DISPLAY KEY...                  xdotool key presses (F12, Return, 1, a)
  thdrive.py type DISPLAY TEXT                    type ASCII text into the focused control
  thdrive.py paste DISPLAY PREFIX TEXT            clipboard + Ctrl+V (any characters)
  thdrive.py click DISPLAY PREFIX TITLE BUTTON    real mouse click on a window's button
  thdrive.py msgbox DISPLAY PREFIX [CAPTION]      caption, text and buttons of a message box
  thdrive.py answer DISPLAY PREFIX ID [CAPTION]   answer it (IDOK 1, IDYES 6, IDNO 7)
  thdrive.py drop DISPLAY PREFIX TITLE FILE       drop a file on a window
  thdrive.py auto DISPLAY PREFIX ARGS...          any mlo_automate command
"""
import atexit
import importlib.machinery
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")


def _load_leftovers():
    path = os.path.join(SOURCE, "scripts", "check-leftovers")
    loader = importlib.machinery.SourceFileLoader("check_leftovers", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


leftovers = _load_leftovers()

# Every display, prefix and program a driver starts is ended when the driver
# ends, however it ends: a failed set-up, an exception, a signal, or its own
# time limit (MLO_TEST_TIMEOUT seconds, set by the test's registration
# below CTest's, whose kill would leave Wine's processes running).
_live = []
_live_lock = threading.RLock()  # also taken by the alarm, on the main thread


def _keep(thing):
    with _live_lock:
        _live.append(thing)
    return thing


def _forget(thing):
    with _live_lock:
        if thing in _live:
            _live.remove(thing)


def close_everything():
    """Ends every program, then every prefix, then every display still open."""
    with _live_lock:
        things = list(_live)
    order = {"Game": 0, "Prefix": 1, "Display": 2}
    for thing in sorted(things, key=lambda t: order.get(type(t).__name__, 3)):
        try:
            thing.kill() if isinstance(thing, Game) else thing.close()
        except Exception as e:  # the others must still be ended
            print("thdrive: ending %r: %s" % (thing, e), file=sys.stderr)


def _on_signal(number, frame):
    raise SystemExit(128 + number)


def _on_alarm(number, frame):
    # Whatever the driver is waiting for, the test has failed: end what it
    # started and stop here, before CTest kills the driver alone.
    print("thdrive: the test's time (MLO_TEST_TIMEOUT=%s s) is up; ending its processes"
          % os.environ.get("MLO_TEST_TIMEOUT"), file=sys.stderr, flush=True)
    close_everything()
    sys.stdout.flush()
    os._exit(124)


atexit.register(close_everything)
if threading.current_thread() is threading.main_thread():
    for _s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(_s, _on_signal)
    _limit = os.environ.get("MLO_TEST_TIMEOUT")
    if _limit and _limit.isdigit() and int(_limit) > 0:
        signal.signal(signal.SIGALRM, _on_alarm)
        signal.alarm(int(_limit))

# DirectInput scan codes of the xdotool key names the tests use.
SCAN_CODES = {
    "Escape": 0x01, "1": 0x02, "2": 0x03, "3": 0x04, "4": 0x05, "5": 0x06, "6": 0x07,
    "7": 0x08, "8": 0x09, "9": 0x0A, "0": 0x0B, "minus": 0x0C, "equal": 0x0D,
    "BackSpace": 0x0E, "Tab": 0x0F, "q": 0x10, "w": 0x11, "e": 0x12, "r": 0x13,
    "t": 0x14, "y": 0x15, "u": 0x16, "i": 0x17, "o": 0x18, "p": 0x19,
    "bracketleft": 0x1A, "bracketright": 0x1B, "Return": 0x1C, "a": 0x1E, "s": 0x1F,
    "d": 0x20, "f": 0x21, "g": 0x22, "h": 0x23, "j": 0x24, "k": 0x25, "l": 0x26,
    "z": 0x2C, "x": 0x2D, "c": 0x2E, "v": 0x2F, "b": 0x30, "n": 0x31, "m": 0x32,
    "comma": 0x33, "space": 0x39, "F1": 0x3B, "F2": 0x3C, "F3": 0x3D, "F4": 0x3E,
    "F5": 0x3F, "F6": 0x40, "F7": 0x41, "F8": 0x42, "F9": 0x43, "F10": 0x44,
    "F11": 0x57, "F12": 0x58, "Up": 0xC8, "Left": 0xCB, "Right": 0xCD, "Down": 0xD0,
}

# The game's default keys (keyconfig.dat missing), per player, in button
# order: up, down, left, right, attack, jump, dash, guard, start.
DEFAULT_KEYS = [
    ["Up", "Down", "Left", "Right", "z", "x", "c", "v", "space"],
    ["w", "s", "a", "d", "r", "t", "y", "u", "q"],
    ["i", "k", "j", "l", "b", "n", "m", "comma", "p"],
]


class Display:
    """An Xvfb display of its own, stopped by close().

    The display has no MIT-SHM extension. With it, a game that draws on its
    own thread (Wine's Direct3D over Mesa's software GL) while its window
    thread opens a dialog or a message box often froze for good inside
    libX11: the drawing thread stuck in Xlib's error path, the window thread
    in XSync (seen on about one dialog in five under load; without the
    extension about one in a hundred). The system is not involved; shared
    memory only speeds up the copy of each frame to the X server."""

    def __init__(self, width=1024, height=768):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-extension", "MIT-SHM"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        deadline = time.time() + 20
        text = b""
        while time.time() < deadline and not text.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            text += chunk
        os.close(r)
        if not text.strip():
            self.proc.kill()
            self.proc.wait(10)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + text.decode().strip()
        _keep(self)

    def env(self, extra=None):
        e = dict(os.environ)
        e["DISPLAY"] = self.name
        if extra:
            e.update(extra)
        return e

    def xdo(self, *args, check=True):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=check, timeout=30)

    def find_windows(self, name):
        try:
            r = self.xdo("search", "--name", name, check=False)
        except subprocess.TimeoutExpired:
            # A starved machine (two processors, every test at once) can
            # keep xdotool past its limit while the game starts: none found
            # yet; the callers' own time limits decide.
            return []
        return [w for w in r.stdout.split() if w]

    def wait_window(self, name, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.find_windows(name)
            if found:
                return found[0]
            time.sleep(0.2)
        raise TimeoutError("no window named %r on %s" % (name, self.name))

    def focus(self, window):
        self.xdo("windowfocus", window, check=False)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path],
                       check=True, timeout=60)
        return path

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                try:
                    self.proc.wait(KILLED_DISPLAY_SECONDS)
                except subprocess.TimeoutExpired:
                    # Killed, it ends when the kernel lets it: seen to take
                    # minutes while a stalled machine's kernel held it in its
                    # exit. Nothing of the run waits for a display any more.
                    print("thdrive: Xvfb %d (display %s) killed but not ended after %d s (%s); left to end"
                          % (self.proc.pid, self.name, KILLED_DISPLAY_SECONDS, _kernel_state(self.proc.pid)),
                          file=sys.stderr, flush=True)
        _forget(self)


# How long a killed Xvfb is waited for.
KILLED_DISPLAY_SECONDS = 90


def _kernel_state(pid):
    """A process's state and where in the kernel it waits, for a message."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/wchan" % pid) as f:
            return "state %s, waiting in %s" % (state, f.read().strip() or "-")
    except OSError as e:
        return "state unknown: %s" % e


def read_pixels(png):
    """(width, height, bytes of RGB rows) of a picture, through ImageMagick."""
    data = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                          check=True, timeout=60).stdout
    # P6\n<w> <h>\n255\n<rgb>
    parts = data.split(b"\n", 3)
    w, h = (int(v) for v in parts[1].split())
    return w, h, parts[3]


def count_colour(png, rgb, tolerance=8):
    w, h, px = read_pixels(png)
    n = 0
    for i in range(0, w * h * 3, 3):
        if (abs(px[i] - rgb[0]) <= tolerance and abs(px[i + 1] - rgb[1]) <= tolerance
                and abs(px[i + 2] - rgb[2]) <= tolerance):
            n += 1
    return n


def write_keyconfig(path, entries):
    """keyconfig.dat: 57 little-endian signed 32-bit entries."""
    entries = list(entries) + [-1] * (57 - len(entries))
    with open(path, "wb") as f:
        for e in entries[:57]:
            f.write(int(e).to_bytes(4, "little", signed=True))


def keyconfig_for(keys):
    """Entries for per-player xdotool key names (None for unassigned)."""
    entries = []
    for player in keys:
        for k in player:
            entries.append(SCAN_CODES[k] if k else -1)
    return entries


def progress_block(loop_num, last_play_lap=0, play_count=0, best_score=0):
    """The bytes of a save0.dat, in the game's progress block format."""
    out = b"MLSV" + (1).to_bytes(4, "little") + (4).to_bytes(4, "little")
    for key, value in (("playCount", play_count), ("loopNum", loop_num),
                       ("lastPlayLap", last_play_lap), ("bestScore", best_score)):
        out += b"\0" + key.encode() + b"\0i\0\0" + int(value).to_bytes(4, "little")
    return out


def parse_progress(data):
    values = {}
    for key in ("playCount", "loopNum", "lastPlayLap", "bestScore"):
        at = data.find(b"\0" + key.encode() + b"\0")
        if at >= 0:
            at += 1
            values[key] = int.from_bytes(data[at + len(key) + 4:at + len(key) + 8], "little")
    return values


# The game logs text as its ANSI code page (the window title is Shift-JIS).
LOG_ENCODING = "cp932"


def frame_lines(log_path):
    """The frame lines of a frame log (event lines start with '#')."""
    if not os.path.exists(log_path):
        return []
    with open(log_path, encoding=LOG_ENCODING, errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def event_lines(log_path):
    if not os.path.exists(log_path):
        return []
    with open(log_path, encoding=LOG_ENCODING, errors="replace") as f:
        return [line[2:].rstrip("\n") for line in f if line.startswith("#")]


def prepare_workdir(workdir, bin_dir, with_dll=False):
    """A game folder: the stand-in (and mlo.dll when asked)."""
    os.makedirs(workdir, exist_ok=True)
    shutil.copy2(os.path.join(bin_dir, "testhost.exe"), workdir)
    if with_dll:
        shutil.copy2(os.path.join(bin_dir, "mlo.dll"), workdir)
    return workdir


class Prefix:
    """A Wine prefix of its own (a copy of the shared one, made by wine-run on
    the first program started in it), so that several programs share one
    wineserver: the game and mlo_automate must, to see each other's windows."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="mlo-th-prefix.")
        _keep(self)

    def close(self):
        """Ends every process of the prefix, Wine's own services included
        (the server killed and waited for), then removes it."""
        left = leftovers.end_prefix(self.path)
        if left:
            print("thdrive: killed what outlived %s's server: %s"
                  % (self.path, ", ".join("%d %s" % (pid, what) for pid, what, _ in left)),
                  file=sys.stderr)
        shutil.rmtree(self.path, ignore_errors=True)
        _forget(self)


class Game:
    """A program (by default the stand-in game) running under Wine on a
    display, in the given prefix or in a private one."""

    def __init__(self, display, workdir, args=(), timeout=300, exe="testhost.exe", prefix=None):
        self.display = display
        self.workdir = workdir
        env = display.env({"MLO_RUN_TIMEOUT": str(timeout)})
        if prefix:
            env["WINEPREFIX"] = prefix.path
            env.pop("MLO_FRESH_PREFIX", None)
        else:
            env["MLO_FRESH_PREFIX"] = "1"
            env.pop("WINEPREFIX", None)
        self.out = open(os.path.join(workdir, "wine-run.out"), "w")
        self.proc = subprocess.Popen([WINE_RUN, os.path.join(workdir, exe)] + list(args),
                                     cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        _keep(self)

    def wait(self, timeout):
        try:
            rc = self.proc.wait(timeout)
            _forget(self)
            return rc
        finally:
            self.out.close()

    def kill(self):
        """Stops wine-run, which then ends its program and, in a prefix of
        its own, the prefix's processes (a shared prefix ends with
        Prefix.close)."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(90)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.out.close()
        _forget(self)


# Wine's server kills (SIGKILL, exit status 137) a process whose threads are
# slow to end at exit; on a heavily loaded machine that can hit a program
# after it has finished its own orderly shutdown.
KILLED_AT_EXIT = 137


def exited_cleanly(rc, log_path):
    """The game ended by itself: exit code 0, or killed by Wine only after
    its last log line "exit" was written (see KILLED_AT_EXIT)."""
    if rc == 0:
        return True
    events = event_lines(log_path)
    return rc == KILLED_AT_EXIT and bool(events) and events[-1] == "exit"


class LogTail:
    """Reads a growing frame log line by line."""

    def __init__(self, path):
        self.path = path
        self.f = None
        self.pending = ""
        self.frames = 0

    def poll(self):
        if self.f is None:
            if not os.path.exists(self.path):
                return
            self.f = open(self.path, encoding=LOG_ENCODING, errors="replace")
        chunk = self.f.read()
        if not chunk:
            return
        self.pending += chunk
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            if line and not line.startswith("#"):
                self.frames = int(line.split()[0])

    def close(self):
        if self.f:
            self.f.close()
            self.f = None

    def __del__(self):
        self.close()

    def wait_line(self, predicate, timeout):
        """Waits for a new frame line whose fields satisfy predicate; returns
        its frame number, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.f is None and os.path.exists(self.path):
                self.f = open(self.path, encoding=LOG_ENCODING, errors="replace")
            chunk = self.f.read() if self.f else ""
            if chunk:
                self.pending += chunk
                *lines, self.pending = self.pending.split("\n")
                for line in lines:
                    if line and not line.startswith("#"):
                        fields = line.split()
                        self.frames = int(fields[0])
                        if predicate(fields):
                            return self.frames
            else:
                time.sleep(0.002)
        return None

    def wait_frame(self, frame, timeout, alive=lambda: True):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.poll()
            if self.frames >= frame:
                return True
            if not alive():
                return False
            time.sleep(0.002)
        return False


def automate(display, prefix, *args, bin_dir=None, timeout=60):
    """Runs mlo_automate.exe under Wine on the display and in the prefix of
    the programs it drives. Returns (exit code, output lines)."""
    bin_dir = bin_dir or os.environ.get("MLO_BIN", os.path.join(SOURCE, "build", "bin"))
    env = display.env({"WINEPREFIX": prefix.path, "MLO_RUN_TIMEOUT": str(timeout)})
    env.pop("MLO_FRESH_PREFIX", None)
    r = subprocess.run([WINE_RUN, os.path.join(bin_dir, "mlo_automate.exe")] + list(args),
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=timeout + 30)
    text = r.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    return r.returncode, [line for line in text.split("\n") if line]


def controls(display, prefix, title):
    """The controls of a top-level window: dicts of handle, cls, text, id,
    rect (screen left, top, right, bottom) and visible."""
    rc, lines = automate(display, prefix, "controls", "--title", title)
    if rc != 0:
        raise LookupError("no window %r: %s" % (title, lines))
    out = []
    for line in lines:
        h, cls, text, cid, rect, vis = line.split("\t")
        out.append({"handle": h, "cls": cls, "text": text, "id": int(cid),
                    "rect": tuple(int(v) for v in rect.split(",")), "visible": vis == "visible"})
    return out


def click_control(display, prefix, title, text=None, control_id=None):
    """A real mouse click (xdotool) in the middle of a control found by its
    text (accelerator '&' ignored) or id."""
    for c in controls(display, prefix, title):
        if (control_id is not None and c["id"] == control_id) or \
                (text is not None and c["text"].replace("&", "") == text.replace("&", "")):
            l, t, r, b = c["rect"]
            display.xdo("mousemove", (l + r) // 2, (t + b) // 2, "click", "1")
            return c
    raise LookupError("no control %r / %r in %r" % (text, control_id, title))


def type_text(display, text, delay_ms=30):
    """Types ASCII text into the focused control, key by key."""
    display.xdo("type", "--delay", delay_ms, text)


def paste(display, prefix, text):
    """Puts text (any characters) on the clipboard and pastes it with Ctrl+V
    into the focused control."""
    rc, lines = automate(display, prefix, "clipboard", "--text", text)
    if rc != 0:
        raise RuntimeError("clipboard: %s" % lines)
    display.xdo("key", "ctrl+v")


def tap(display, *keys, hold=0.1):
    """Presses and releases each key in turn, holding it long enough for a
    game that samples its keyboard once a frame to see it."""
    for k in keys:
        display.xdo("keydown", k)
        time.sleep(hold)
        display.xdo("keyup", k)
        time.sleep(hold / 2)


def hold_until_read(display, key, log_path, player, bit, timeout=30):
    """Holds a key down until the game's frame log shows the player's button
    bit set, then releases it and waits until a frame reads it released, so
    that a loaded machine cannot lose the press. Returns the first frame that
    read it pressed."""
    tail = LogTail(log_path)
    tail.poll()
    display.xdo("keydown", key)
    try:
        seen = tail.wait_line(lambda w: (int(w[1 + player], 16) >> bit) & 1, timeout)
    finally:
        display.xdo("keyup", key)
    if seen is None:
        raise TimeoutError("%s never read as pressed" % key)
    if tail.wait_line(lambda w: not (int(w[1 + player], 16) >> bit) & 1, timeout) is None:
        raise TimeoutError("%s never read as released" % key)
    return seen


def press(display, window, *keys):
    """Key presses (xdotool names: F12, Return, 1, a, ...) to a focused window."""
    display.focus(window)
    display.xdo("key", "--delay", "60", *keys)


def message_box(display, prefix, caption="", timeout_ms=10000):
    """(caption, text, [(id, button text)]) of the first message box, or None."""
    args = ["msgbox", "--timeout", str(timeout_ms)] + (["--title", caption] if caption else [])
    rc, lines = automate(display, prefix, *args)
    if rc != 0:
        return None
    fields = [l.split("\t") for l in lines]
    cap = next(f[1] for f in fields if f[0] == "caption")
    text = next(f[1] for f in fields if f[0] == "text")
    buttons = [(int(f[1]), f[2]) for f in fields if f[0] == "button"]
    return cap, text.replace("\\r", "\r").replace("\\n", "\n"), buttons


def answer_message_box(display, prefix, button_id, caption="", timeout_ms=10000):
    """Answers the first message box (IDOK 1, IDYES 6, IDNO 7) and returns its
    (caption, text), or None when none appeared."""
    args = ["answer", "--id", str(button_id), "--timeout", str(timeout_ms)]
    if caption:
        args += ["--title", caption]
    rc, lines = automate(display, prefix, *args)
    if rc != 0:
        return None
    fields = dict(l.split("\t", 1) for l in lines if "\t" in l)
    return fields.get("caption"), fields.get("text", "").replace("\\r", "\r").replace("\\n", "\n")


def drop_file(display, prefix, title, path):
    rc, lines = automate(display, prefix, "drop", "--title", title, path)
    if rc != 0:
        raise RuntimeError("drop: %s" % lines)


def read_keys_file(path):
    try:
        with open(path) as f:
            return {int(v, 16) for v in f.read().split()}
    except FileNotFoundError:
        return set()


def run_stepped(display, game, window, schedule, frames, step_file, keys_file, log_file,
                settle=0.02, timeout=20):
    """Feeds keys frame by frame: before frame n (from 1) is released, the key
    changes schedule[n] (a list of "+key"/"-key") are sent with xdotool and
    the game window is seen holding exactly the intended keys. Returns the
    held key names per frame."""
    tail = LogTail(log_file)
    held = set()
    held_per_frame = {}
    display.focus(window)
    for n in range(1, frames + 1):
        changes = schedule.get(n, [])
        if changes:
            args = []
            for c in changes:
                key = c[1:]
                if c[0] == "+":
                    args += ["keydown", key]
                    held.add(key)
                else:
                    args += ["keyup", key]
                    held.discard(key)
            display.xdo(*args)
            want = {SCAN_CODES[k] for k in held}
            deadline = time.time() + timeout
            while read_keys_file(keys_file) != want:
                if time.time() > deadline or game.proc.poll() is not None:
                    raise TimeoutError("window did not see keys %s before frame %d" %
                                       (sorted(held), n))
                time.sleep(0.002)
            time.sleep(settle)
        held_per_frame[n] = set(held)
        with open(step_file + ".tmp", "w") as f:
            f.write(str(n))
        os.replace(step_file + ".tmp", step_file)
        if not tail.wait_frame(n, timeout, alive=lambda: game.proc.poll() is None):
            raise TimeoutError("frame %d was not logged" % n)
    return held_per_frame


def expected_inputs(held, keys=DEFAULT_KEYS):
    """The three players' input words for a set of held key names."""
    words = []
    for player in keys:
        w = 0
        for b, k in enumerate(player):
            if k in held:
                w |= 1 << b
        words.append(w)
    return words


class _Named:
    """A display or prefix named on the command line."""

    def __init__(self, name=None, path=None):
        self.name, self.path = name, path

    def env(self, extra=None):
        e = dict(os.environ, DISPLAY=self.name)
        e.update(extra or {})
        return e

    xdo = Display.xdo
    focus = Display.focus


def _main(argv):
    # Helpers on a running session: DISPLAY is ":N", PREFIX a Wine prefix path.
    if len(argv) >= 3 and argv[0] in ("click", "paste", "answer", "msgbox", "drop", "auto"):
        d, p = _Named(name=argv[1]), _Named(path=argv[2])
        rest = argv[3:]
        if argv[0] == "click":        # click DISPLAY PREFIX TITLE BUTTON-TEXT
            click_control(d, p, rest[0], text=rest[1])
        elif argv[0] == "paste":      # paste DISPLAY PREFIX TEXT
            paste(d, p, rest[0])
        elif argv[0] == "answer":     # answer DISPLAY PREFIX BUTTON-ID [CAPTION]
            print(answer_message_box(d, p, int(rest[0]), rest[1] if len(rest) > 1 else ""))
        elif argv[0] == "msgbox":     # msgbox DISPLAY PREFIX [CAPTION]
            print(message_box(d, p, rest[0] if rest else ""))
        elif argv[0] == "drop":       # drop DISPLAY PREFIX TITLE FILE
            drop_file(d, p, rest[0], rest[1])
        else:                         # auto DISPLAY PREFIX mlo_automate-arguments...
            rc, lines = automate(d, p, *rest)
            print("\n".join(lines))
            return rc
        return 0
    if len(argv) >= 2 and argv[0] == "type":  # type DISPLAY TEXT
        type_text(_Named(name=argv[1]), argv[2])
        return 0
    if len(argv) >= 2 and argv[0] == "keys":
        d = argv[1]
        subprocess.run(["xdotool", "key"] + argv[2:], env=dict(os.environ, DISPLAY=d),
                       check=True)
        return 0
    if len(argv) >= 2 and argv[0] == "run":
        workdir = os.path.abspath(argv[1])
        bin_dir = os.environ.get("MLO_BIN", os.path.join(SOURCE, "build", "bin"))
        prepare_workdir(workdir, bin_dir)
        display = Display()
        try:
            game = Game(display, workdir, argv[2:])
            print("display", display.name, flush=True)
            return game.wait(600)
        finally:
            display.close()
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
