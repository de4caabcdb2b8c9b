#!/usr/bin/env python3
"""The demo behind scripts/demo: a local three-player session of the
stand-in game with mlo.dll under Wine, each PC on its own virtual display,
with some chat, then the host's replay played back on a fourth PC. Prints
what happens and a summary; leaves everything in the folder it names.

A game caught in Wine's X11 deadlock (a dialog shown while the game draws;
see e2elib.Player.frozen_note), and only that, gets the demo one more
attempt, said in its output; the frozen attempt's files stay in
OUTPUT-FOLDER/frozen-attempt.

  demo_session.py OUTPUT-FOLDER [FRAMES]"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT_BASE = 27990
ATTEMPTS = 2
FROZEN_FOLDER = "frozen-attempt"


def say(text):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)


def main(argv):
    out = os.path.abspath(argv[0])
    frames = int(argv[1]) if len(argv) > 1 else 1200
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for attempt in range(1, ATTEMPTS + 1):
        everyone = []
        try:
            return play(out, frames, everyone, attempt)
        except Exception as failure:
            frozen = [p for p in everyone if p.x11_deadlock]
            if not frozen or attempt == ATTEMPTS:
                raise
            say("attempt %d failed: %s" % (attempt, failure))
        # The frozen attempt's files stay for a look, inside the folder.
        aside = out + ".frozen"
        shutil.rmtree(aside, ignore_errors=True)
        os.rename(out, aside)
        os.makedirs(out)
        kept = os.path.join(out, FROZEN_FOLDER)
        os.rename(aside, kept)
        say("%s's game froze inside Wine's X11: its window thread in XSync, its drawing thread in "
            "_XError (Wine's deadlock when a dialog opens while the game draws; backtraces in %s)"
            % (frozen[0].name, os.path.join(kept, os.path.relpath(frozen[0].x11_deadlock, out))))
        say("playing the demo once more for it (attempt %d of %d)" % (attempt + 1, ATTEMPTS))
    return 1


def play(out, frames, everyone, attempt):
    """One whole demo in out; every PC made goes into everyone (for a look
    at a frozen game after a failure)."""
    port = e2elib.pick_port(PORT_BASE)
    shots = os.path.join(out, "screenshots")
    names = ("host", "client1", "client2")
    quick = [{"1": "\u3088\u308d\u3057\u304f\uff01 (host)"}, {"1": "ready (client 1)"},
             {"1": "\u304c\u3093\u3070\u308a\u307e\u3057\u3087\u3046 (client 2)"}]
    players = [Player(out, n, port, host=(i == 0), play_frames=frames, quick=quick[i])
               for i, n in enumerate(names)]
    everyone += players
    taken = []

    def shot(p, name):
        taken.append(p.screenshot(os.path.join(shots, name + ".png")))
        say("screenshot %s" % taken[-1])

    rc = {}
    try:
        say("starting three games (Wine, one display each): %s" % ", ".join(names))
        for p in players:
            p.start()
        host = players[0]
        host.connect()
        host.wait_log("\u5f85\u3063\u3066\u3044\u307e\u3059", timeout=60)
        say("host: waiting for participants on UDP port %d" % port)
        for i, c in enumerate(players[1:]):
            c.connect()
            host.wait_log(e2elib.LINE_ACCEPTED, count=i + 1, timeout=60)
            say("%s joined (%d/3)" % (c.name, i + 2))
        shot(host, "launcher_host")
        e2elib.press_start(host)
        say("host pressed the start button")
        for p in players:
            p.focus_game()
        say("all three game windows are up; every PC presses its own keys")
        for i, p in enumerate(players):
            p.start_keys(seed=900 + i)
        host.wait_frame(150, 90)
        for i, p in enumerate(players):
            p.display.focus(p.game_window)
            p.key("1")
            e2elib.wait_until(lambda: len(host.chat()) >= i + 1, 30, "chat line")
            say("%s sent a quick message: %s" % (p.name, host.chat()[-1]))
        players[1].send_dialog_line("typed in the chat dialog")
        e2elib.wait_until(lambda: len(host.chat()) >= 4, 30, "chat line")
        say("client1 typed a line in the chat dialog: %s" % host.chat()[-1])
        host.display.focus(host.game_window)
        host.key("F8")
        host.key("F6")
        time.sleep(1.0)
        shot(host, "game_host")
        shot(players[2], "game_client2")
        for p in players:
            p.wait_frame(frames, 150)
        say("the game left play at frame %d on every PC: the session ends" % frames)
        for p in players:
            p.stop_keys()
        for p in players:
            rc[p.name] = p.wait_exit(90)
    except Exception:
        # The PC whose game froze may not be the one whose wait failed.
        for p in players:
            if not p.x11_deadlock:
                p.frozen_note()
        raise
    finally:
        for p in players:
            p.close()
    logs = [p.frames() for p in players]
    diff = e2elib.first_difference(logs, frames)
    replays = players[0].replays()
    replay = replays[-1] if replays else None
    playback_same = None
    if replay:
        say("playing the host's replay back on a fourth PC (dropped on its launcher)")
        viewer = Player(out, "viewer", port + 1, record=False, play_frames=frames)
        everyone.append(viewer)
        vrc, box = e2elib.play_back(viewer, replay, frames)
        playback_same = (vrc == 0 and
                         e2elib.first_difference([logs[0], viewer.frames()], frames) is None)
        say("playback ended: %s" % (box[1] if box else "no notice"))
    chat = players[0].chat()
    print()
    print("Demo folder:       %s" % out)
    for p in players:
        print("Frames played:     %-8s %d online of %d in all (exit code %s)" %
              (p.name, min(p.frame_count(), frames), p.frame_count(), rc.get(p.name)))
    print("All three agreed:  %s" % ("yes, on every one of the %d online frames" % frames
                                     if diff is None else "NO, first difference at frame %d" %
                                     diff[0]))
    print("Chat lines:        %d, the same on all three PCs: %s" %
          (len(chat), all(p.chat() == chat for p in players)))
    print("Replay file:       %s" % (replay or "none"))
    print("Replay playback:   %s" % ("same frames as the session" if playback_same else
                                     "DIFFERENT or failed"))
    print("Screenshots:       %s" % "\n                   ".join(taken))
    if attempt > 1:
        print("Attempts:          %d (the first froze inside Wine's X11; its files in %s)"
              % (attempt, os.path.join(out, FROZEN_FOLDER)))
    ok = diff is None and playback_same and all(v == 0 for v in rc.values())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
