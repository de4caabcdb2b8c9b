#!/usr/bin/env python3
"""Three PCs play and three more watch: each watcher ticks "観戦" in its
launcher and connects to the host like a client; the host's log lists them
apart from the players' count. The players play 1800 frames with chat; one
watcher is killed in the middle of play, which changes nothing for the
players. The other two watchers' frame logs equal the players' over every
frame, their chat logs hold the same lines, their replays are byte for byte
the host's, their titles say they watch, and their save0.dat is unchanged.
Screenshots: the host's launcher with the watchers listed, and a watcher's
game with a chat bubble."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27080, span=8)
FRAMES = 1800
KILL_AT = 700
# The lines are quick messages, each player's own: a typed line takes the
# same path from the host to the watchers, and opening the chat dialog while
# six games draw on a small machine runs into a freeze of Wine's X11 driver
# (the dialog's ShowWindow against the game's drawing; typed lines are
# played in the three-player run).
QUICK = {"1": "host quick line", "2": "client one quick line",
         "3": "\u30db\u30b9\u30c8\u304b\u3089\u3053\u3093\u306b\u3061\u306f",
         "Q": "client two quick line"}
CHAT = [(0, "1"), (1, "2"), (0, "3"), (2, "q")]
EXPECTED_CHAT = [QUICK["1"], QUICK["2"], QUICK["3"], QUICK["Q"]]
ROOT = os.path.abspath("e2e")
SHOTS = os.path.join(ROOT, "shots")
WATCH_ACCEPTED = "\u89b3\u6226\u304c\u627f\u8a8d\u3055\u308c\u307e\u3057\u305f\u3002"
WATCHER_JOINED = "\u89b3\u6226\u8005\u304c\u53c2\u52a0\u3057\u307e\u3057\u305f\u3002"
WATCHING_SUFFIX = " [\u89b3\u6226\u4e2d]"


class Watchers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [
            # The host's game closes soon after the end (1.5 s): a watcher
            # behind (a slower PC) holds every frame by then and plays on
            # without the host.
            Player(ROOT, "host", PORT, host=True, quick=QUICK, play_frames=FRAMES),
            Player(ROOT, "client1", PORT, host=False, quick=QUICK, play_frames=FRAMES),
            Player(ROOT, "client2", PORT, host=False, quick=QUICK, play_frames=FRAMES),
        ]
        cls.watchers = [
            Player(ROOT, name, PORT, host=False, loop_number=9, quick=QUICK, play_frames=FRAMES,
                   ini_extra={"Network": {"Watch": 1}})
            for name in ("watcher1", "watcher2", "doomed")
        ]
        cls.saves = {}
        for w in cls.watchers:
            with open(w.path("save0.dat"), "rb") as f:
                cls.saves[w.name] = f.read()
        cls.rc = {}
        everyone = cls.players + cls.watchers
        try:
            for w in cls.watchers:
                w.start()
            e2elib.start_session(cls.players)
            host = cls.players[0]
            for i, w in enumerate(cls.watchers):
                w.connect()
                w.wait_log(WATCH_ACCEPTED, timeout=60)
                host.wait_log(WATCHER_JOINED, count=i + 1, timeout=60)
            time.sleep(1.0)
            host.screenshot(os.path.join(SHOTS, "launcher_host_with_watchers.png"))
            cls.watchers[0].screenshot(os.path.join(SHOTS, "launcher_watcher_accepted.png"))
            e2elib.press_start(host)
            for p in everyone:
                p.focus_game()
            for i, p in enumerate(cls.players):
                p.start_keys(seed=300 + i)
            # A watcher's own keys reach nothing of the game.
            cls.watchers[0].start_keys(seed=399)
            host.wait_frame(200, 120)
            # The chat history (F8) and the input panel (F6) on a watcher.
            w = cls.watchers[0]
            w.pause_keys()
            w.display.focus(w.game_window)
            w.key("F8", "F6")
            w.resume_keys()
            for i, (sender, key) in enumerate(CHAT):
                p = cls.players[sender]
                p.display.focus(p.game_window)
                p.key(key)
                for q in cls.players:
                    e2elib.wait_until(lambda: len(q.chat()) >= i + 1, 30, "%s: chat %d" % (q.name, i))
                if i == 1:
                    # A bubble on a watcher's screen, and the host's for comparison.
                    w = cls.watchers[0]
                    e2elib.wait_until(lambda: len(w.chat()) >= 2, 30, "watcher1: chat")
                    time.sleep(0.5)
                    w.screenshot(os.path.join(SHOTS, "watcher_game_with_chat.png"))
                    host.screenshot(os.path.join(SHOTS, "host_game_with_chat.png"))
                    # The panels stay: drawn under Wine they slow this PC's
                    # game down, so it falls behind the players and must
                    # still play every frame after the host has let it go.
                time.sleep(1.0)
            host.wait_frame(KILL_AT, 120)
            cls.watchers[2].kill()
            cls.killed_at = host.frame_count()
            for p in cls.players:
                p.wait_frame(FRAMES, 180)
            for w in cls.watchers[:2]:
                w.wait_frame(FRAMES, 180)
            for p in everyone:
                p.stop_keys()
            for p in cls.players + cls.watchers[:2]:
                cls.rc[p.name] = p.wait_exit(120)
        finally:
            for p in everyone:
                p.close()

    def test_players_play_on_and_end_cleanly_with_a_watcher_killed(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            events = [e.strip() for e in p.events()]
            self.assertIn("end of play at frame %d" % FRAMES, events)
        logs = [p.frames() for p in self.players]
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))

    def test_watchers_frame_logs_equal_the_players_over_every_frame(self):
        host = self.players[0].frames()
        for w in self.watchers[:2]:
            self.assertEqual(self.rc.get(w.name), 0, w.name)
            log = w.frames()
            self.assertGreaterEqual(len(log), FRAMES, w.name)
            self.assertIsNone(e2elib.first_difference([host, log], FRAMES), w.name)

    def test_watchers_show_the_chat_and_cannot_send(self):
        for w in self.watchers[:2]:
            self.assertEqual(w.chat(), EXPECTED_CHAT, w.name)
        # watcher1 pressed keys all game long, among them no chat: the
        # players' logs hold only the players' lines.
        for p in self.players:
            self.assertEqual(p.chat(), EXPECTED_CHAT, p.name)

    def test_watchers_replays_are_the_hosts_byte_for_byte(self):
        hosts = self.players[0].replays()
        self.assertTrue(hosts, "the host saved its replay")
        with open(hosts[-1], "rb") as f:
            host_replay = f.read()
        loop, frames, messages = e2elib.read_replay(hosts[-1])
        self.assertEqual(len(frames), FRAMES)
        self.assertEqual([t for _, _, t in messages], EXPECTED_CHAT)
        for w in self.watchers[:2]:
            mine = w.replays()
            self.assertTrue(mine, w.name)
            with open(mine[-1], "rb") as f:
                self.assertEqual(f.read(), host_replay, w.name)

    def test_watchers_title_and_save_data(self):
        for w in self.watchers[:2]:
            self.assertEqual(w.game_title(), e2elib.PRODUCT + " version 2.02" + WATCHING_SUFFIX)
            with open(w.path("save0.dat"), "rb") as f:
                self.assertEqual(f.read(), self.saves[w.name], w.name)
            events = [e.strip() for e in w.events()]
            # The game tried to save (and was kept from it), as in playback.
            self.assertTrue(any(e.startswith("progress saved") for e in events), events)

    def test_the_watch_is_logged_apart_from_the_players_count(self):
        log = self.players[0].launcher_log()
        joined = [l for l in log if WATCHER_JOINED in l]
        self.assertEqual(len(joined), 3, log)
        self.assertIn("\u89b3\u6226\u8005 3/4\uff09", joined[-1])
        players = [l for l in log if e2elib.LINE_ACCEPTED in l]
        self.assertEqual(len(players), 2)
        self.assertIn("\uff083/3\uff09", players[-1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
