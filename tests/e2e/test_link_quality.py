#!/usr/bin/env python3
"""Round trips and the desync check, with three PCs of the stand-in game.

diverge: client 2's stand-in runs with its test switch from frame 600 on
(its characters drift), so its copy of the game leaves the others'. Every
PC shows the desync notice within two seconds, once, in its chat history
and its mlo.log, naming player 3; play goes on to the end and the replay
holds what it always holds.

lossy: no switch, the clients reach the host through a relay that drops
20 % of the datagrams each way and holds each one 15 ms, and the players
change their input delay during play. No PC shows any notice, and the
frame logs agree. On the way: the host's launcher shows a round-trip line
per client (screenshot), the start line with the suggested delay, client 1
(with Option/StartWithSuggestedDelay=1, the default) starts with it while
the host (with 0) keeps delay 3, and the game window's title shows the
round trips and the delay in force during play.

  test_link_quality.py diverge|lossy"""
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

sys.path.insert(0, os.path.join(e2elib.SOURCE, "bench", "e2e_session"))
from run_bench import Impairment, Relay  # noqa: E402

SCENARIO = sys.argv.pop(1) if len(sys.argv) > 1 and sys.argv[1] in ("diverge", "lossy") else "diverge"
# The lossy run's clients reach the host through a relay on PORT + 2, beside
# the host's watchers' port PORT + 1.
PORT = e2elib.pick_port(27200, after=1) if SCENARIO == "diverge" else \
    e2elib.pick_port(27210, after=2)
ROOT = os.path.abspath("e2e")
SHOTS = os.path.join(ROOT, "shots")
FRAMES = 1500
DIVERGE_AT = 600
DESYNC = "\u540c\u671f\u305a\u308c\u3092\u691c\u51fa\u3057\u307e\u3057\u305f"  # 同期ずれを検出しました
NOTICE = re.compile(DESYNC + "\uff08\u30d5\u30ec\u30fc\u30e0 (\\d+)(?:\u3001(\\d)P)?\uff09\u3002")


def rtt_line(player):
    """The start of a round-trip line for player N (1 to 3): 応答時間 NP 127.0.0.1: """
    return "\u5fdc\u7b54\u6642\u9593 %dP 127.0.0.1: " % player


START_LINE = "\u63a8\u5968\u5165\u529b\u9045\u5ef6\u306f "  # 推奨入力遅延は
START_USED = "\u3067\u958b\u59cb\u3057\u307e\u3059\u3002"  # で開始します。
TITLE_FIGURE = "\u5fdc\u7b54\u6642\u9593"  # 応答時間
TITLE_DELAY = "\u5165\u529b\u9045\u5ef6"  # 入力遅延
CHANGES = [(300, 0, "F1"), (450, 1, "F5"), (600, 0, "shift+F1"), (750, 2, "F4"),
           (900, 1, "F2"), (1050, 0, "F5")]


window_name = e2elib.window_name


def notices(player):
    return [m for m in (NOTICE.search(l) for l in player.launcher_log()) if m]


class Watch:
    """Polls, every 0.1 s, when the diverging PC reaches a frame and when
    each PC's mlo.log first holds the notice, with the frame that PC had
    reached by then."""

    def __init__(self, players, diverging, frame):
        self.players, self.diverging, self.frame = players, diverging, frame
        self.diverged_at = None
        self.noticed_at = {}
        self.noticed_frame = {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        deadline = time.time() + 600
        while not self.stop.is_set() and time.time() < deadline:
            now = time.time()
            if self.diverged_at is None and self.diverging.frame_count() >= self.frame:
                self.diverged_at = now
            for p in self.players:
                if p.name not in self.noticed_at and notices(p):
                    self.noticed_at[p.name] = now
                    self.noticed_frame[p.name] = p.frame_count()
            time.sleep(0.1)

    def close(self):
        self.stop.set()
        self.thread.join(5)


class Diverge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [Player(ROOT, name, PORT, host=(i == 0), play_frames=FRAMES)
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.players[2].args.append("--divergeAt=%d" % DIVERGE_AT)
        cls.watch = None
        cls.rc = {}
        ps = cls.players
        try:
            e2elib.start_session(ps)
            e2elib.press_start(ps[0])
            for p in ps:
                p.focus_game()
            for i, p in enumerate(ps):
                p.start_keys(seed=700 + i)
            cls.watch = Watch(ps, ps[2], DIVERGE_AT)
            for p in ps:
                e2elib.wait_until(lambda p=p: notices(p), 120, "%s: the notice" % p.name)
            # The chat history (F8) with the notice, on the host and on the
            # diverging PC.
            for p in (ps[0], ps[2]):
                p.display.focus(p.game_window)
                p.key("F8")
            time.sleep(1.5)
            ps[0].screenshot(os.path.join(SHOTS, "game_host_desync_notice.png"))
            ps[2].screenshot(os.path.join(SHOTS, "game_client2_desync_notice.png"))
            for p in ps:
                p.wait_frame(FRAMES, 300)  # a starved machine plays slowly
            for p in ps:
                p.stop_keys()
            for p in ps:
                cls.rc[p.name] = p.wait_exit(90)
        finally:
            if cls.watch:
                cls.watch.close()
            for p in ps:
                p.close()

    def test_every_pc_shows_the_notice_once_naming_player_three(self):
        for p in self.players:
            found = notices(p)
            self.assertEqual(len(found), 1, "%s: %r" % (p.name, found))
            frame, player = int(found[0].group(1)), found[0].group(2)
            self.assertEqual(player, "3", p.name)
            # The first period whose frames the drift reached (the anchors
            # show it one frame after the step that drifted).
            self.assertGreater(frame, DIVERGE_AT, p.name)
            self.assertLessEqual(frame, DIVERGE_AT + 2 * 60, p.name)
            self.assertEqual(frame % 60, 0, p.name)

    def test_every_pc_shows_it_within_two_seconds(self):
        self.assertIsNotNone(self.watch.diverged_at)
        for p in self.players:
            late = self.watch.noticed_at[p.name] - self.watch.diverged_at
            frames = self.watch.noticed_frame[p.name] - DIVERGE_AT
            print("%s: notice %.2f s and %d frames after client 2 reached frame %d"
                  % (p.name, late, frames, DIVERGE_AT))
            # Two seconds of play: 120 frames at the game's 60 a second. On a
            # machine too loaded to keep that pace, play itself is slower than
            # the clock, so the frames played are the measure. Both moments
            # are polled every 0.1 s (6 frames each).
            self.assertLessEqual(frames, 120 + 12, p.name)

    def test_play_goes_on_to_the_end(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            self.assertGreaterEqual(p.frame_count(), FRAMES, p.name)
        # The inputs stayed in lockstep: only the diverging copy's world differs.
        logs = [[" ".join(l.split()[:4]) for l in p.frames()[:FRAMES]] for p in self.players]
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))
        hashes = [[l.split()[4] for l in p.frames()[:FRAMES]] for p in self.players]
        self.assertEqual(hashes[0], hashes[1])
        self.assertNotEqual(hashes[0][DIVERGE_AT:], hashes[2][DIVERGE_AT:])

    def test_replay_records_nothing_new(self):
        _, frames, messages = e2elib.read_replay(self.players[0].replays()[-1])
        self.assertEqual(len(frames), FRAMES)
        self.assertEqual(messages, [])


class Lossy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        relay_port = PORT + 2
        cls.players = [
            # The host keeps delay 3 (StartWithSuggestedDelay=0), client 1
            # starts with the suggested one (the default).
            Player(ROOT, "host", PORT, host=True, play_frames=FRAMES,
                   ini_extra={"Option": {"StartWithSuggestedDelay": 0}}),
            Player(ROOT, "client1", relay_port, host=False, play_frames=FRAMES,
                   ini_extra={"Option": {"StartWithSuggestedDelay": 1}}),
            Player(ROOT, "client2", relay_port, host=False, play_frames=FRAMES),
        ]
        cls.relay = Relay(relay_port, PORT, Impairment(loss=0.20, delay=0.015), seed=15)
        cls.rc = {}
        cls.pressed = []
        cls.titles = []
        ps = cls.players
        try:
            e2elib.start_session(ps)
            # Both clients' round trips on the host's launcher, and each
            # client's to the host on its own.
            for player in (2, 3):
                ps[0].wait_log(rtt_line(player), timeout=60)
            for c in ps[1:]:
                c.wait_log(rtt_line(1), timeout=60)
            time.sleep(1.0)
            ps[0].screenshot(os.path.join(SHOTS, "launcher_host_round_trips.png"))
            e2elib.press_start(ps[0])
            for p in ps:
                p.focus_game()
            for i, p in enumerate(ps):
                p.start_keys(seed=800 + i)
            for frame, who, key in CHANGES:
                p = ps[who]
                p.wait_frame(frame, 120)
                p.display.focus(p.game_window)
                p.key(key)
                cls.pressed.append((p.frame_count(), p.name, key))
                cls.titles.append([window_name(q) for q in ps])
            ps[0].screenshot(os.path.join(SHOTS, "game_host_lossy.png"))
            for p in ps:
                p.wait_frame(FRAMES, 300)
            for p in ps:
                p.stop_keys()
            for p in ps:
                cls.rc[p.name] = p.wait_exit(120)
        finally:
            for p in ps:
                p.close()
            cls.relay_figures = cls.relay.stop()

    def test_no_notice_under_loss_and_delay_changes(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            self.assertFalse([l for l in p.launcher_log() if DESYNC in l], p.name)
        self.assertEqual(len(self.pressed), len(CHANGES))
        # The host game's own end of play ends the session at the last
        # frame; a client still waiting then for an input lost on the way
        # plays that frame without it (the end of the exchange, not this
        # check). Every frame before the last second agrees.
        logs = [p.frames() for p in self.players]
        self.assertIsNone(e2elib.first_difference(logs, FRAMES - 60))
        sent, dropped = self.relay_figures["sent"], self.relay_figures["dropped"]
        print("relay: %d sent, %d dropped" % (sent, dropped))
        self.assertGreater(dropped, 0.1 * (sent + dropped))

    def test_launcher_lines_and_start_delay(self):
        host, client1, client2 = self.players
        # Both clients come from 127.0.0.1: the host's lines tell them apart
        # by the player, as the title does.
        for player in (2, 3):
            self.assertTrue(any(rtt_line(player) in l for l in host.launcher_log()), player)
        for p in (client1, client2):
            self.assertTrue(any(rtt_line(1) in l for l in p.launcher_log()), p.name)
        for p in self.players:
            self.assertTrue(any(START_LINE in l for l in p.launcher_log()), p.name)
        self.assertTrue(any(START_USED in l for l in client1.launcher_log()))
        self.assertFalse(any(START_USED in l for l in host.launcher_log()))

    def test_title_shows_the_round_trip_in_play(self):
        # "<title>  応答時間 42 ms  入力遅延 3" on a client, "...  応答時間 2P 42 ms / 3P 51 ms
        # 入力遅延 3" on the
        # host, read at each delay change (a read can come back empty while
        # the window is busy).
        wanted = [re.escape(e2elib.PRODUCT + " version 2.02" + e2elib.RECORDING_SUFFIX) + "  "
                  + TITLE_FIGURE + r" 2P \d+ ms / 3P \d+ ms  " + TITLE_DELAY + r" \d( \||$)",
                  "  " + TITLE_FIGURE + r" \d+ ms  " + TITLE_DELAY + r" \d( \||$)",
                  "  " + TITLE_FIGURE + r" \d+ ms  " + TITLE_DELAY + r" \d( \||$)"]
        for slot, pattern in enumerate(wanted):
            seen = [names[slot] for names in self.titles]
            self.assertTrue(any(re.search(pattern, t) for t in seen), seen)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", "Diverge" if SCENARIO == "diverge" else "Lossy"])
