#!/usr/bin/env python3
"""A local online session of the stand-in game with the real mlo.dll: two or
three PCs, each with its own Xvfb display, Wine prefix and game folder, on
127.0.0.1. The host and the clients are set up through the launcher's
controls (real mouse clicks and typing), the host starts the game, the
notices are answered, and every PC's player gets its own random keyboard
input. At the end the PCs' frame logs are compared.

  session_demo.py [--pcs 2|3] [--port 26500] [--frames 600] [--out DIR]

Needs MLO_BIN (the folder with testhost.exe, mlo.dll and mlo_automate.exe).
Exit code 0 when every PC ran and all frame logs are identical."""
import argparse
import os
import random
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thdrive  # noqa: E402

LAUNCHER_TITLE = "version 2.02"
PLAYER_KEYS = thdrive.DEFAULT_KEYS[0][:8]  # each PC's own player: player 1's keys, no start


class Pc:
    def __init__(self, name, out, bin_dir, loop_number, frames):
        self.name = name
        self.workdir = os.path.join(out, name)
        shutil.rmtree(self.workdir, ignore_errors=True)
        thdrive.prepare_workdir(self.workdir, bin_dir, with_dll=True)
        thdrive.write_keyconfig(os.path.join(self.workdir, "keyconfig.dat"),
                                thdrive.keyconfig_for(thdrive.DEFAULT_KEYS))
        with open(os.path.join(self.workdir, "save0.dat"), "wb") as f:
            f.write(thdrive.progress_block(loop_number, last_play_lap=3))
        self.display = thdrive.Display()
        self.prefix = thdrive.Prefix()
        self.game = thdrive.Game(self.display, self.workdir,
                                 ["--log=frames.log", "--playFrames=%d" % frames,
                                  "--offlineFrames=60"], prefix=self.prefix, timeout=600)
        self.log = os.path.join(self.workdir, "frames.log")

    def click(self, text):
        thdrive.click_control(self.display, self.prefix, LAUNCHER_TITLE, text=text)
        time.sleep(0.3)

    def edit(self, index, text):
        edits = [c for c in thdrive.controls(self.display, self.prefix, LAUNCHER_TITLE)
                 if c["cls"] == "Edit"]
        thdrive.click_control(self.display, self.prefix, LAUNCHER_TITLE,
                              control_id=edits[index]["id"])
        self.display.xdo("key", "ctrl+a", "BackSpace")
        thdrive.type_text(self.display, text)

    def launcher_log(self):
        edits = [c for c in thdrive.controls(self.display, self.prefix, LAUNCHER_TITLE)
                 if c["cls"] == "Edit"]
        rc, lines = thdrive.automate(self.display, self.prefix, "get-text", "--title",
                                     LAUNCHER_TITLE, "--id", str(edits[-1]["id"]))
        return "\n".join(lines)

    def close(self):
        self.game.kill()
        self.prefix.close()
        self.display.close()


def play(pc, seconds, seed, stop):
    """Random holds of the player's keys on the PC's own display."""
    rng = random.Random(seed)
    held = set()
    window = pc.display.find_windows("version")
    if window:
        pc.display.focus(window[0])
    end = time.time() + seconds
    while time.time() < end and not stop.is_set() and pc.game.proc.poll() is None:
        key = rng.choice(PLAYER_KEYS)
        pc.display.xdo("keyup" if key in held else "keydown", key, check=False)
        held ^= {key}
        time.sleep(rng.uniform(0.05, 0.3))
    for key in held:
        pc.display.xdo("keyup", key, check=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pcs", type=int, default=3, choices=(2, 3))
    ap.add_argument("--port", type=int, default=26500)
    ap.add_argument("--frames", type=int, default=600)
    ap.add_argument("--out", default=os.path.abspath("session-demo"))
    a = ap.parse_args()
    bin_dir = os.environ.get("MLO_BIN", os.path.join(thdrive.SOURCE, "build", "bin"))
    os.environ["MLO_BIN"] = bin_dir
    pcs = [Pc("pc%d" % (i + 1), a.out, bin_dir, loop, a.frames)
           for i, loop in zip(range(a.pcs), (5, 3, 7))]
    try:
        for pc in pcs:
            pc.display.wait_window(LAUNCHER_TITLE, 90)
        host, clients = pcs[0], pcs[1:]
        host.edit(1, str(a.port))
        host.click("%d\u4eba" % len(clients))       # the number of players to wait for
        host.click("\u63a5\u7d9a")                   # connect
        for c in clients:
            c.click("\u30af\u30e9\u30a4\u30a2\u30f3\u30c8")  # client
            c.edit(0, "127.0.0.1")
            c.edit(1, str(a.port))
            c.click("\u63a5\u7d9a")
        deadline = time.time() + 30
        while time.time() < deadline and \
                host.launcher_log().count("\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051") < len(clients):
            time.sleep(0.5)
        print("host launcher log:\n" + host.launcher_log().replace("\\r\\n", "\n"))
        host.click("\u30b2\u30fc\u30e0\u958b\u59cb")     # start the game
        for pc in pcs:  # the notice shown at the first start
            box = thdrive.answer_message_box(pc.display, pc.prefix, 1, timeout_ms=5000)
            print(pc.name, "answered", box[0] if box else None)
        stop = threading.Event()
        seconds = a.frames / 60.0
        players = [threading.Thread(target=play, args=(pc, seconds, i, stop))
                   for i, pc in enumerate(pcs)]
        for t in players:
            t.start()
        time.sleep(2)
        for pc in pcs:  # a picture of each PC's game, once its characters show
            shot = os.path.join(pc.workdir, "screenshot.png")
            for _ in range(5):
                pc.display.screenshot(shot)
                if thdrive.count_colour(shot, (0xE0, 0x40, 0x40)) > 1000:
                    break
                time.sleep(1)
        for t in players:
            t.join(seconds + 60)
        stop.set()
        codes = [pc.game.wait(a.frames / 30.0 + 120) for pc in pcs]
    finally:
        for pc in pcs:
            pc.close()
    logs = [thdrive.frame_lines(pc.log) for pc in pcs]
    for pc, lines in zip(pcs, logs):
        print(pc.name, len(lines), "frames;", "; ".join(
            e for e in thdrive.event_lines(pc.log) if e.startswith(("progress", "game ends"))))
    same = all(lines == logs[0] for lines in logs) and logs[0]
    print("frame logs identical" if same else "frame logs differ")
    return 0 if same and codes == [0] * len(pcs) else 1


if __name__ == "__main__":
    sys.exit(main())
