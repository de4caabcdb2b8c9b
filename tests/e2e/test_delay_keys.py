#!/usr/bin/env python3
"""The input delay changed with F1 to F5 (and Shift+F1 for none) during play,
on the host and on both clients, at different moments: the three frame logs
still agree frame by frame, and the replay holds the same inputs."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27060)
FRAMES = 1200
# (frame, player, key)
CHANGES = [(200, 0, "F1"), (300, 1, "F5"), (400, 0, "shift+F1"), (500, 2, "F3"),
           (600, 0, "F5"), (700, 1, "F2"), (800, 2, "shift+F1"), (900, 0, "F4"),
           (1000, 1, "F1")]
ROOT = os.path.abspath("e2e")


class DelayKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [Player(ROOT, name, PORT, host=(i == 0), play_frames=FRAMES)
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.pressed = []

        def during(ps):
            for frame, who, key in CHANGES:
                p = ps[who]
                p.wait_frame(frame, 60)
                p.display.focus(p.game_window)
                p.key(key)
                cls.pressed.append((p.frame_count(), p.name, key))

        cls.rc = e2elib.run_session(cls.players, FRAMES, during=during, seed=600)

    def test_logs_agree_through_every_delay_change(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
        self.assertEqual(len(self.pressed), len(CHANGES))
        logs = [p.frames() for p in self.players]
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))
        words = [[int(v, 16) for v in l.split()[1:4]] for l in logs[0][:FRAMES]]
        for slot in range(3):
            self.assertGreater(len({w[slot] for w in words}), 10, "slot %d varies" % slot)

    def test_replay_holds_the_played_inputs(self):
        host = self.players[0]
        _, frames, _ = e2elib.read_replay(host.replays()[-1])
        logged = [tuple(int(v, 16) for v in l.split()[1:4]) for l in host.frames()[:FRAMES]]
        self.assertEqual(frames, logged)


if __name__ == "__main__":
    unittest.main(verbosity=2)
