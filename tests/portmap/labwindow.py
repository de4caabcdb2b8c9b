"""The stand-in game's connection window inside a lab (routerlab.Lab and its
kinds): a display in a namespace, the window's controls read and clicked
there, the game folder with its mlo.ini, and the launcher log read back.
Shared by the router lab's and the relay lab's window cases."""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import routerlab

BIN = pathlib.Path(os.environ.get("MLO_BIN", routerlab.ROOT / "build" / "bin"))
ARTIFACTS = pathlib.Path(os.environ.get("MLO_ARTIFACTS", routerlab.ROOT / "build" / "artifacts"))

# The connection window's controls (dll/launcher/LauncherControls.h).
ID_CONNECT = 0x4006
ID_DISCONNECT = 0x4007
ID_LOG = 0x4008
ID_START = 0x4009
ID_PORTMAP = 0x400B
ID_COPY = 0x400C
ID_RELAY = 0x400D

sys.path.insert(0, str(routerlab.ROOT / "testhost" / "scripts"))
import thdrive  # noqa: E402


class LabDisplay:
    """An Xvfb display inside a lab namespace (a program there reaches X
    only so: the server's abstract socket belongs to its namespace), with
    xdotool, import and mlo_automate run there too."""

    def __init__(self, lab, prefix, key="lan"):
        self.lab, self.prefix, self.key = lab, prefix, key
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", lab.ns[key], "Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-extension", "MIT-SHM"], pass_fds=(write,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        text = b""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not text.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            text += chunk
        os.close(read)
        if text.strip() == b"":
            self.close()
            raise AssertionError("Xvfb did not start in the lab")
        self.name = ":" + text.decode().strip()

    def run(self, *args, timeout=60):
        """Output through a file: Wine's helper processes may keep a pipe
        open long after the program has ended."""
        env = dict(os.environ, DISPLAY=self.name, WINEPREFIX=str(self.prefix), **routerlab.WINE_ENV)
        with tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace") as out:
            subprocess.run(["ip", "netns", "exec", self.lab.ns[self.key], *map(str, args)], env=env,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            return out.read()

    def controls(self):
        """The connection window's controls by id: text, rect, visible."""
        out = self.run("wine", BIN / "mlo_automate.exe", "controls", "--class", "MarrowLantern Online")
        found = {}
        for line in out.replace("\r\n", "\n").split("\n"):
            parts = line.split("\t")
            if len(parts) == 6:
                found.setdefault(int(parts[3]), []).append(
                    {"text": parts[2], "id": int(parts[3]), "rect": tuple(int(v) for v in parts[4].split(",")),
                     "visible": parts[5] == "visible"})
        return found

    def click(self, control):
        left, top, right, bottom = control["rect"]
        self.run("xdotool", "mousemove", (left + right) // 2, (top + bottom) // 2, "click", "1")

    def screenshot(self, name):
        """The whole display as build/artifacts/NAME; its path."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        shot = ARTIFACTS / name
        self.run("import", "-display", self.name, "-window", "root", shot)
        return shot

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out: " + what)


def game_folder(work, name, ini):
    """A folder with the stand-in game and mlo.dll, one player's keys, a save
    and mlo.ini of the text ini (sections as written, CR LF)."""
    game_dir = pathlib.Path(work) / name
    thdrive.prepare_workdir(str(game_dir), str(BIN), with_dll=True)
    thdrive.write_keyconfig(str(game_dir / "keyconfig.dat"), thdrive.keyconfig_for([thdrive.DEFAULT_KEYS[0]]))
    (game_dir / "save0.dat").write_bytes(thdrive.progress_block(2, last_play_lap=3, play_count=1))
    (game_dir / "mlo.ini").write_text(ini, encoding="ascii")
    return game_dir


def log_reader(game_dir):
    """A function that gives mlo.log of the folder as text so far."""
    log = pathlib.Path(game_dir) / "mlo.log"
    return lambda: log.read_bytes().decode("utf-16", errors="replace") if log.exists() else ""


def ini_text(**sections):
    """mlo.ini's text from {section: {key: value}}, in the order given."""
    return "".join(f"[{name}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
                   for name, keys in sections.items())


def start_window(lab, game_dir, key="lan", args=("--maxFrames=0",), stdout=subprocess.DEVNULL):
    """The stand-in game of game_dir in namespace key on a display of its
    own: (game, display)."""
    prefix = lab.prefix(key)
    display = LabDisplay(lab, prefix, key)
    game = lab.start(key, prefix, pathlib.Path(game_dir) / "testhost.exe", *args, display=display.name,
                     cwd=str(game_dir), stdout=stdout)
    return game, display


def wait_window(display, timeout=90):
    """The connection window's controls once it is up."""
    return wait_for(lambda: (lambda c: c if ID_CONNECT in c else None)(display.controls()), timeout,
                    "the connection window")


def overlaps(controls):
    """Pairs of visible controls whose rectangles cross (group boxes, which
    frame others, and the log box are left out)."""
    found = []
    plain = [c for c in controls if c["id"] not in (0, -1, 0xFFFF, ID_LOG)]
    for i, a in enumerate(plain):
        for b in plain[i + 1:]:
            l1, t1, r1, b1 = a["rect"]
            l2, t2, r2, b2 = b["rect"]
            if l1 < r2 and l2 < r1 and t1 < b2 and t2 < b1:
                found.append((a["text"], b["text"]))
    return found
