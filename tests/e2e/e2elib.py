#!/usr/bin/env python3
"""Players of a real online session: the stand-in game with mlo.dll, one
process per player under Wine, each in its own folder (mlo.ini,
keyconfig.dat, save0.dat), its own Wine prefix and its own Xvfb display,
talking over 127.0.0.1.

Everything a player does reaches the programs through the display: xdotool
keys and mouse clicks, mlo_automate for windows, message boxes, the
clipboard and file drops (testhost/scripts/thdrive.py)."""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import zlib

SOURCE = os.environ.get("MLO_SOURCE") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "testhost", "scripts"))
import thdrive  # noqa: E402

BIN = os.environ.get("MLO_BIN", os.path.join(SOURCE, "build", "bin"))

LAUNCHER_CLASS = "MarrowLantern Online"
GAME_CLASS = "MarrowlanternWindow"
CHAT_DIALOG_TITLE = "\u30a4\u30f3\u30b9\u30bf\u30f3\u30c8\u30e1\u30c3\u30bb\u30fc\u30b8"
PRODUCT = "\u30de\u30ed\u30fc\u30e9\u30f3\u30bf\u30f3\u30aa\u30f3\u30e9\u30a4\u30f3"
RECORDING_SUFFIX = " [\u8a18\u9332\u4e2d]"
PLAYBACK_SUFFIX = " [\u518d\u751f\u4e2d]"

# Launcher controls and lines.
HOST_BUTTON = "\u30db\u30b9\u30c8"
CONNECT = "\u63a5\u7d9a"
START = "\u30b2\u30fc\u30e0\u958b\u59cb"
ONE_PLAYER = "1\u4eba"
TWO_PLAYERS = "2\u4eba"
ID_CONNECT = 0x4006
ID_START = 0x4009
ID_ONE = 0x4004
ID_TWO = 0x4005
LINE_ACCEPTED = "\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f\u3002"
LINE_JOIN_OK = "\u53c2\u52a0\u304c\u627f\u8a8d\u3055\u308c\u307e\u3057\u305f\u3002"
LINE_ENTRY_CLOSED = ("\u53c2\u52a0\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002"
                     "\uff08\u53d7\u4ed8\u306f\u7d42\u4e86\u3057\u307e\u3057\u305f\uff09")

# Game-window notices.
HOST_GONE = "\u30db\u30b9\u30c8\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002"
COMM_ENDED = "\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002"
END_QUESTION = "\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3059\u304b\uff1f"
PEER_PREFIX = "\u53c2\u52a0\u8005\u304b\u3089"
PLAYBACK_ENDED = "\u30ea\u30d7\u30ec\u30a4\u518d\u751f\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002"
IDOK, IDYES, IDNO = 1, 6, 7
CAPTION_CONFIRM = "\u78ba\u8a8d"
CAPTION_END = "\u7d42\u4e86"
CAPTION_NOTICE = "\u901a\u77e5"

# Each PC plays player 1's default keys of the stand-in on its own
# keyboard; the DLL puts them on the PC's slot.
LOCAL_KEYS = list(thdrive.DEFAULT_KEYS[0])
PLAY_KEYS = LOCAL_KEYS[:8]  # not the start key


def pick_port(base, span=10, after=1):
    """A UDP port P of base..base+span-1-after that is free on 127.0.0.1
    now, with the `after` ports after it free too: P + 1 is the host's
    watchers' port, and a scenario that puts a relay beside the host takes
    P + 2 as well. So a scenario never reaches into the next one's range. The
    same scenario may run from another build folder at the same time, so the
    search starts at an offset of the build folder's own
    (MLO_E2E_PORT_OFFSET sets it)."""
    choices = span - after
    offset = int(os.environ.get("MLO_E2E_PORT_OFFSET", zlib.crc32(BIN.encode()) % choices))
    for k in range(choices):
        port = base + (offset + k) % choices
        sockets = []
        try:
            for p in range(port, port + 1 + after):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sockets.append(s)
                s.bind(("127.0.0.1", p))
            return port
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    return base


def win_path(path):
    """The Wine name (drive Z:) of a host path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_ini(path, sections):
    """mlo.ini as UTF-16LE with a byte-order mark, which the profile
    functions read and write as such (any characters, whatever the code
    page)."""
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % (k, v) for k, v in keys.items()]
    text = "\r\n".join(lines) + "\r\n"
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def read_utf16_lines(path):
    """Lines of a UTF-16LE log (mlo.log, mlo_im.log); [] when missing."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    if data.startswith(b"\xff\xfe"):
        data = data[2:]
    text = data.decode("utf-16-le", errors="replace")
    return [l for l in text.replace("\r\n", "\n").split("\n") if l]


def chat_lines(path):
    """Chat lines of an mlo_im.log, without the stamp lines."""
    return [l for l in read_utf16_lines(path) if not (l.startswith("[ ") and l.endswith(" ]"))]


def wait_until(predicate, timeout, what, interval=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError("timed out: %s" % what)


def read_replay(path):
    """(loop number, [(w0, w1, w2) per frame], [(frame, slot, text)])."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"MLRP", "replay magic"
    loop = int.from_bytes(data[4:8], "little")
    count = int.from_bytes(data[8:12], "little", signed=True)
    messages = int.from_bytes(data[12:16], "little", signed=True)
    words = [int.from_bytes(data[16 + 2 * i:18 + 2 * i], "little") for i in range(max(count, 0))]
    at = 16 + 2 * max(count, 0)
    out = []
    for _ in range(max(messages, 0)):
        frame = int.from_bytes(data[at:at + 4], "little", signed=True)
        slot = int.from_bytes(data[at + 4:at + 8], "little", signed=True)
        length = int.from_bytes(data[at + 8:at + 12], "little")
        text = data[at + 12:at + 12 + 2 * length].decode("utf-16-le")
        out.append((frame, slot, text))
        at += 14 + 2 * length
    frames = [tuple(words[i:i + 3]) for i in range(0, len(words) - len(words) % 3, 3)]
    return loop, frames, out


class Player:
    """One PC: a game folder, a Wine prefix, a display and the game."""

    def __init__(self, root, name, port, host=True, loop_number=2, recruit=2,
                 record=True, quick=None, play_frames=1800, offline_frames=90,
                 max_frames=0, bin_dir=BIN, ini_extra=None):
        self.name = name
        self.host = host
        self.recruit = recruit
        self.workdir = os.path.join(root, name)
        shutil.rmtree(self.workdir, ignore_errors=True)
        os.makedirs(self.workdir)
        for f in ("testhost.exe", "mlo.dll"):
            shutil.copy2(os.path.join(bin_dir, f), self.workdir)
        self.replay_dir = os.path.join(self.workdir, "replays")
        os.makedirs(self.replay_dir)
        thdrive.write_keyconfig(self.path("keyconfig.dat"),
                                thdrive.keyconfig_for([LOCAL_KEYS]))
        with open(self.path("save0.dat"), "wb") as f:
            f.write(thdrive.progress_block(loop_number, last_play_lap=3, play_count=1))
        im = {"DisplayTime": 7, "LogFile": 1}
        im.update(quick or {})
        sections = {
            "Network": {"IsHost": 1 if host else 0, "Address": "127.0.0.1", "Port": port},
            "Option": {"LogFile": 1, "Caution": 0},
            "IM": im,
            "Replay": {"Folder": win_path(self.replay_dir) if record else ""},
        }
        for s, keys in (ini_extra or {}).items():
            sections.setdefault(s, {}).update(keys)
        write_ini(self.path("mlo.ini"), sections)
        # playFrames: the game leaves play (its end-of-play call) after that
        # frame and runs offlineFrames more; maxFrames ends the game.
        self.args = ["--log=frames.log", "--keysFile=keys.txt",
                     "--playFrames=%d" % play_frames, "--offlineFrames=%d" % offline_frames,
                     "--maxFrames=%d" % max_frames]
        self.display = None
        self.prefix = None
        self.game = None
        self.keys_thread = None
        self.keys_stop = threading.Event()
        self.keys_pause = threading.Event()
        self.keys_idle = threading.Event()
        self.game_window = None
        # The backtraces of the game caught in Wine's X11 deadlock (see
        # frozen_note), once a failure has found it so.
        self.x11_deadlock = None

    def path(self, *parts):
        return os.path.join(self.workdir, *parts)

    # -- processes ---------------------------------------------------------
    def start(self, timeout=400):
        self.display = thdrive.Display()
        self.prefix = thdrive.Prefix()
        self.game = thdrive.Game(self.display, self.workdir, self.args, timeout=timeout,
                                 prefix=self.prefix)

    def alive(self):
        return self.game is not None and self.game.proc.poll() is None

    def wait_exit(self, timeout):
        """The game's exit code; 0 also when Wine killed the process only
        after the game had logged its own orderly exit (see
        thdrive.KILLED_AT_EXIT: seen on a heavily loaded machine)."""
        rc = self.game.wait(timeout)
        events = [e.strip() for e in self.events()]
        if rc == getattr(thdrive, "KILLED_AT_EXIT", 137) and events and events[-1] == "exit":
            return 0
        return rc

    def kill(self):
        """Ends the game's processes at once (a PC that goes away)."""
        self.stop_keys()
        if self.prefix:
            env = dict(os.environ, WINEPREFIX=self.prefix.path)
            subprocess.run(["wineserver", "-k9"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if self.game:
            self.game.kill()

    def close(self):
        self.stop_keys()
        if self.game:
            self.game.kill()
        if self.prefix:
            self.prefix.close()
            self.prefix = None
        if self.display:
            self.display.close()
            self.display = None

    # -- windows -------------------------------------------------------------
    def auto(self, *args, timeout=60):
        return thdrive.automate(self.display, self.prefix, *args, timeout=timeout)

    def controls(self, cls):
        rc, lines = self.auto("controls", "--class", cls)
        if rc != 0:
            return None
        out = []
        for line in lines:
            parts = line.split("\t")
            if len(parts) != 6:
                continue
            h, c, text, cid, rect, vis = parts
            out.append({"handle": h, "cls": c, "text": text, "id": int(cid),
                        "rect": tuple(int(v) for v in rect.split(",")),
                        "visible": vis == "visible"})
        return out

    def wait_window(self, cls, timeout=120):
        rc, lines = self.auto("wait", "--class", cls, "--timeout", str(int(timeout * 1000)),
                              timeout=timeout + 30)
        if rc != 0:
            raise TimeoutError("%s: no window of class %r: %s" % (self.name, cls, lines))
        return lines

    def click_launcher(self, control_id):
        """A real mouse click in the middle of a launcher control."""
        for c in self.controls(LAUNCHER_CLASS) or []:
            if c["id"] == control_id:
                l, t, r, b = c["rect"]
                self.display.xdo("mousemove", (l + r) // 2, (t + b) // 2, "click", "1")
                return c
        raise LookupError("%s: no launcher control %#x" % (self.name, control_id))

    def launcher_log(self):
        return read_utf16_lines(self.path("mlo.log"))

    def wait_log(self, text, count=1, timeout=60):
        return wait_until(lambda: sum(text in l for l in self.launcher_log()) >= count,
                          timeout, "%s: launcher line %r x%d" % (self.name, text, count))

    def connect(self):
        self.wait_window(LAUNCHER_CLASS, timeout=150)
        time.sleep(0.5)
        if self.host and self.recruit == 1:
            self.click_launcher(ID_ONE)
        self.click_launcher(ID_CONNECT)

    def focus_game(self):
        xid = self.display.wait_window("version 2.02", timeout=60)
        found = self.display.find_windows("version 2.02")
        # Several X windows may carry the title (the launcher is gone by now).
        self.game_window = found[-1] if found else xid
        self.display.focus(self.game_window)
        return self.game_window

    def message_box(self, caption="", timeout_ms=10000):
        return thdrive.message_box(self.display, self.prefix, caption, timeout_ms)

    def answer(self, button, caption="", timeout_ms=10000):
        return thdrive.answer_message_box(self.display, self.prefix, button, caption, timeout_ms)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return self.display.screenshot(path)

    # -- logs ----------------------------------------------------------------
    def _log_lines(self):
        # The game window's title in its event line is Shift-JIS.
        try:
            with open(self.path("frames.log"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        return [l.rstrip("\r") for l in data.decode("cp932", errors="replace").split("\n")]

    def frames(self):
        """Frame lines, without a last line still being written."""
        lines = self._log_lines()
        return [l for l in lines[:-1] if l.strip() and not l.startswith("#")]

    def events(self):
        return [l[2:] for l in self._log_lines() if l.startswith("#")]

    def game_title(self):
        """The game window's title as the game read it (ANSI, code page
        932), from its event line."""
        for e in self.events():
            if e.startswith("window created: "):
                return e[len("window created: "):].rstrip()
        return None

    def frame_count(self):
        lines = self.frames()
        return int(lines[-1].split()[0]) if lines else 0

    def wait_frame(self, frame, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.frame_count() >= frame:
                return
            if not self.alive():
                break
            time.sleep(0.05)
        raise TimeoutError("%s: frame %d not reached (at %d)%s" %
                           (self.name, frame, self.frame_count(), self.frozen_note()))

    def frozen_note(self):
        """For a failure message: whether the game stopped drawing frames,
        and where its threads' backtraces were saved (gdb, when present).
        The known freeze under Wine (8, with Debian 12's libX11 1.8) comes
        when the game window's thread shows a dialog or a message box while
        the game's thread draws: the window thread waits in XSync (inside
        ShowWindow's SetWindowPos) for a reply that the drawing thread, in
        libX11's _XError for an error to one of Mesa's requests on the same
        X connection, never lets through (measured on two processors beside
        two busy processes, displays without MIT-SHM: 1 chat dialog in 26).
        Seen so, it is kept in x11_deadlock."""
        if not self.alive():
            return ""
        before = self.frame_count()
        time.sleep(2.0)
        if self.frame_count() != before:
            return "; the game still runs"
        saved = self.dump_stacks()
        if saved and stacks_show_x11_deadlock(saved):
            self.x11_deadlock = saved
            return ("; the game is frozen in Wine's X11 (one thread in XSync, another in _XError); "
                    "thread backtraces in " + saved)
        return "; the game is frozen" + ("; thread backtraces in " + saved if saved else "")

    def dump_stacks(self):
        """Backtraces of every thread of the game's process into stacks.txt
        of its folder; the path, or None when gdb is missing or fails."""
        if not shutil.which("gdb"):
            return None
        exe = self.path("testhost.exe")
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if cmd != exe:
                continue
            try:
                r = subprocess.run(["gdb", "-p", pid, "-batch", "-ex", "thread apply all bt 30"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   timeout=120)
            except (OSError, subprocess.TimeoutExpired):
                return None
            out = self.path("stacks.txt")
            with open(out, "w") as f:
                f.write(r.stdout)
            return out
        return None

    def chat(self):
        return chat_lines(self.path("mlo_im.log"))

    def replays(self):
        return sorted(os.path.join(self.replay_dir, f) for f in os.listdir(self.replay_dir)
                      if f.endswith(".rep"))

    # -- keyboard ------------------------------------------------------------
    def start_keys(self, seed, period=(0.03, 0.25), keys=PLAY_KEYS):
        """Varying key presses on this PC's keyboard until stop_keys()."""
        def run():
            rng = random.Random(seed)
            held = set()
            deadline = time.time() + 600
            while not self.keys_stop.is_set() and time.time() < deadline:
                if self.keys_pause.is_set():
                    if held:
                        self.display.xdo(*sum((["keyup", k] for k in sorted(held)), []),
                                         check=False)
                        held.clear()
                    self.keys_idle.set()
                    time.sleep(0.02)
                    continue
                self.keys_idle.clear()
                k = rng.choice(keys)
                self.display.xdo("keyup" if k in held else "keydown", k, check=False)
                held ^= {k}
                time.sleep(rng.uniform(*period))
            if held:
                self.display.xdo(*sum((["keyup", k] for k in sorted(held)), []), check=False)
            self.keys_idle.set()
        self.keys_stop.clear()
        self.keys_thread = threading.Thread(target=run, daemon=True)
        self.keys_thread.start()

    def pause_keys(self):
        if self.keys_thread and self.keys_thread.is_alive():
            self.keys_idle.clear()
            self.keys_pause.set()
            self.keys_idle.wait(10)

    def resume_keys(self):
        self.keys_pause.clear()

    def stop_keys(self):
        self.keys_stop.set()
        if self.keys_thread:
            self.keys_thread.join(10)
            self.keys_thread = None

    def key(self, *names):
        """Key presses on the focused game window (xdotool names)."""
        self.display.xdo("key", "--delay", "80", *names)

    def send_dialog_line(self, text):
        """Enter, the line into the chat dialog (typed, or pasted when it is
        not plain ASCII), Enter."""
        self.pause_keys()
        try:
            self.display.focus(self.game_window)
            self.key("Return")
            rc, lines = self.auto("wait", "--title", CHAT_DIALOG_TITLE, "--timeout", "15000")
            if rc != 0:
                raise TimeoutError("%s: no chat dialog: %s%s" % (self.name, lines,
                                                                self.frozen_note()))
            time.sleep(0.3)
            if text.isascii():
                thdrive.type_text(self.display, text)
            else:
                thdrive.paste(self.display, self.prefix, text)
            time.sleep(0.3)
            self.key("Return")
            time.sleep(0.3)
            self.display.focus(self.game_window)
        finally:
            self.resume_keys()


def stacks_show_x11_deadlock(path):
    """gdb's backtraces (thread apply all bt) show one thread in libX11's
    XSync and another in its _XError: the known freeze (Player.frozen_note)."""
    with open(path, errors="replace") as f:
        threads = re.split(r"^Thread ", f.read(), flags=re.M)[1:]
    syncing = {i for i, t in enumerate(threads) if re.search(r"\bin XSync \(", t)}
    erring = {i for i, t in enumerate(threads) if re.search(r"\bin _XError \(", t)}
    return any(a != b for a in syncing for b in erring)


def window_name(player):
    """The game window's title. The window is an ANSI window holding
    Shift-JIS, which Wine (not set up for Japanese) hands to X as code page
    1252 characters: turned back into its bytes and read as code page 932.
    The X window is looked up by the title's ASCII part each time (the one
    found at the start may be gone)."""
    names = []
    for window in player.display.find_windows("version 2.02"):
        r = player.display.xdo("getwindowname", window, check=False)
        if r.returncode != 0:
            continue
        raw = bytearray()
        for ch in r.stdout.strip():
            try:
                raw += ch.encode("cp1252")
            except UnicodeEncodeError:
                raw.append(ord(ch) & 0xFF)
        names.append(raw.decode("cp932", errors="replace"))
    return " | ".join(names)


def start_session(players, timeout=150):
    """Starts every game, connects the host and then the clients, waits
    until all have joined and presses the start button on the host."""
    for p in players:
        p.start()
    host, clients = players[0], players[1:]
    host.connect()
    host.wait_log("\u5f85\u3063\u3066\u3044\u307e\u3059", timeout=30)
    for i, c in enumerate(clients):
        c.connect()
        host.wait_log(LINE_ACCEPTED, count=i + 1, timeout=60)
        c.wait_log(LINE_JOIN_OK, timeout=30)
    return host


def press_start(host):
    host.click_launcher(ID_START)


def play_back(viewer, replay, frames, timeout=150):
    """Starts the viewer's game, drops the replay on its launcher, waits for
    the recorded frames and answers the end-of-playback notice. Returns
    (exit code, the notice's (caption, text) or None)."""
    box = None
    try:
        viewer.start()
        viewer.wait_window(LAUNCHER_CLASS, timeout=150)
        time.sleep(0.5)
        rc, lines = viewer.auto("drop", "--class", LAUNCHER_CLASS, win_path(replay))
        if rc != 0:
            raise RuntimeError("drop: %s" % lines)
        viewer.focus_game()
        viewer.wait_frame(frames, timeout)
        box = viewer.answer(IDOK, timeout_ms=30000)
        return viewer.wait_exit(90), box
    finally:
        viewer.close()


def run_session(players, frames, during=None, seed=100, frame_timeout=150):
    """A whole online session: lobby, start, varying keys on every PC,
    during(players) while they play, until every PC has played the given
    frames and its game has exited. Returns the exit codes by name."""
    rc = {}
    try:
        start_session(players)
        press_start(players[0])
        for p in players:
            p.focus_game()
        for i, p in enumerate(players):
            p.start_keys(seed=seed + i)
        if during:
            during(players)
        for p in players:
            if p.alive():
                p.wait_frame(frames, frame_timeout)
        for p in players:
            p.stop_keys()
        for p in players:
            if p.game:
                rc[p.name] = p.wait_exit(90)
    finally:
        for p in players:
            p.close()
    return rc


def first_difference(logs, frames):
    """The first frame line (from 1) at which the logs differ, or None."""
    for i in range(frames):
        lines = [l[i] if i < len(l) else None for l in logs]
        if len(set(lines)) != 1:
            return i + 1, lines
    return None
