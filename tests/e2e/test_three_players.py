#!/usr/bin/env python3
"""Three PCs play the stand-in game online with mlo.dll: the host recruits
two players ("2人"), both clients join, the host starts; every PC plays at
least 1800 frames with its own varying keyboard input, and the three frame
logs agree frame by frame. Chat lines sent with quick-message keys and with
the chat dialog, on the host and on clients, reach the three mlo_im.log
files in the same order and the host's replay. The host game's own end of
play ends the session and saves the replay; a fourth PC plays that replay
back (dropped on its launcher), writes the same frame log and leaves its
save0.dat as it was."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27010)
FRAMES = 1800
QUICK = {"1": "host quick line", "Q": "client two quick line"}
# (sender, how, text) in the order they are sent.
CHAT = [
    (0, "quick", "1"),
    (1, "dialog", "client one typed this"),
    (0, "dialog", "\u30db\u30b9\u30c8\u304b\u3089\u3053\u3093\u306b\u3061\u306f"),
    (2, "quick", "q"),
]
EXPECTED_CHAT = [(0, QUICK["1"]), (1, CHAT[1][2]), (0, CHAT[2][2]), (2, QUICK["Q"])]
ROOT = os.path.abspath("e2e")


def send_chat(players, sender, how, what, index):
    p = players[sender]
    if how == "quick":
        p.display.focus(p.game_window)
        p.key(what)
    else:
        p.send_dialog_line(what)
    for q in players:
        e2elib.wait_until(lambda: len(q.chat()) >= index + 1, 30,
                          "%s: chat line %d" % (q.name, index + 1))


class ThreePlayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [
            Player(ROOT, "host", PORT, host=True, loop_number=2, quick=QUICK, play_frames=FRAMES),
            Player(ROOT, "client1", PORT, host=False, loop_number=2, quick=QUICK,
                   play_frames=FRAMES),
            Player(ROOT, "client2", PORT, host=False, loop_number=2, quick=QUICK,
                   play_frames=FRAMES),
        ]
        cls.viewer = Player(ROOT, "viewer", PORT + 1, host=True, loop_number=9, record=False,
                            play_frames=FRAMES)
        cls.rc = {}
        cls.playback_box = None
        ps = cls.players
        try:
            e2elib.start_session(ps)
            ps[0].screenshot(os.path.join(ROOT, "shots", "launcher_host_two_joined.png"))
            e2elib.press_start(ps[0])
            for p in ps:
                p.focus_game()
            for i, p in enumerate(ps):
                p.start_keys(seed=100 + i)
            ps[0].wait_frame(200, 90)
            for i, (sender, how, what) in enumerate(CHAT):
                send_chat(ps, sender, how, what, i)
                time.sleep(1.0)
            for p in ps:
                p.wait_frame(FRAMES, 120)
            for p in ps:
                p.stop_keys()
            for p in ps:
                cls.rc[p.name] = p.wait_exit(90)
        finally:
            for p in ps:
                p.close()
        # Playback on a fourth PC.
        replays = ps[0].replays()
        cls.replay = replays[-1] if replays else None
        with open(cls.viewer.path("save0.dat"), "rb") as f:
            cls.viewer_save_before = f.read()
        if cls.replay:
            cls.rc["viewer"], cls.playback_box = e2elib.play_back(cls.viewer, cls.replay, FRAMES)

    def test_every_pc_plays_its_frames_and_ends_cleanly(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            self.assertGreaterEqual(p.frame_count(), FRAMES, p.name)
            events = p.events()
            self.assertIn("end of play at frame %d" % FRAMES, [e.strip() for e in events])
            end = [e for e in events if e.startswith("game ends")]
            self.assertEqual(len(end), 1, p.name)
            self.assertIn("faults place=0 slot=0 object=0", end[0])
        for p in self.players:
            self.assertEqual(p.game_title(),
                             e2elib.PRODUCT + " version 2.02" + e2elib.RECORDING_SUFFIX)

    def test_three_frame_logs_agree_frame_by_frame(self):
        logs = [p.frames() for p in self.players]
        for p, log in zip(self.players, logs):
            self.assertGreaterEqual(len(log), FRAMES, p.name)
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))

    def test_each_pc_gave_real_varying_input(self):
        log = self.players[0].frames()[:FRAMES]
        for slot in range(3):
            words = [int(l.split()[1 + slot], 16) for l in log]
            self.assertGreater(len(set(words)), 20, "slot %d's inputs vary" % slot)
            self.assertGreater(sum(1 for w in words if w), FRAMES // 2, "slot %d pressed" % slot)

    def test_chat_reaches_all_logs_in_the_same_order(self):
        want = [text for _, text in EXPECTED_CHAT]
        for p in self.players:
            self.assertEqual(p.chat(), want, p.name)

    def test_host_replay_holds_the_frames_and_the_chat(self):
        self.assertIsNotNone(self.replay, "the host's replay was saved")
        loop, frames, messages = e2elib.read_replay(self.replay)
        self.assertEqual(loop, 2)
        self.assertEqual(len(frames), FRAMES)
        logged = [tuple(int(v, 16) for v in l.split()[1:4])
                  for l in self.players[0].frames()[:FRAMES]]
        self.assertEqual(frames, logged)
        self.assertEqual([(slot, text) for _, slot, text in messages], EXPECTED_CHAT)
        stamps = [frame for frame, _, _ in messages]
        self.assertEqual(stamps, sorted(stamps))
        self.assertGreater(stamps[0], 0)

    def test_playback_writes_the_same_frame_log(self):
        self.assertEqual(self.rc.get("viewer"), 0)
        self.assertEqual(self.viewer.game_title(),
                         e2elib.PRODUCT + " version 2.02" + e2elib.PLAYBACK_SUFFIX)
        played = self.viewer.frames()
        self.assertGreaterEqual(len(played), FRAMES)
        self.assertIsNone(e2elib.first_difference([self.players[0].frames(), played], FRAMES))
        self.assertIsNotNone(self.playback_box, "playback end notice")
        self.assertEqual(self.playback_box[1], e2elib.PLAYBACK_ENDED)

    def test_playback_leaves_save_data_untouched(self):
        with open(self.viewer.path("save0.dat"), "rb") as f:
            self.assertEqual(f.read(), self.viewer_save_before)
        events = [e.strip() for e in self.viewer.events()]
        self.assertTrue(any(e.startswith("progress saved") for e in events), events)


if __name__ == "__main__":
    unittest.main(verbosity=2)
