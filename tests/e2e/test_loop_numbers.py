#!/usr/bin/env python3
"""Loop numbers 5 (host), 3 and 7 in the three save0.dat files: all three
copies of the game play with 3, their frame logs agree and the replay
records 3; when the game writes its progress afterwards, each save0.dat is
raised back to at least its player's own value (the host's holds 5 again)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27020)
FRAMES = 600
LOOPS = [5, 3, 7]
ROOT = os.path.abspath("e2e")


class LoopNumbers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [Player(ROOT, name, PORT, host=(i == 0), loop_number=LOOPS[i],
                              play_frames=FRAMES)
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.rc = e2elib.run_session(cls.players, FRAMES, seed=200)

    def saved(self, p):
        with open(p.path("save0.dat"), "rb") as f:
            return e2elib.thdrive.parse_progress(f.read())

    def test_all_play_with_the_smallest_loop_number(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            events = [e.strip() for e in p.events()]
            self.assertIn("progress loopNum=3 lastPlayLap=0 playCount=1", events, p.name)
        self.assertIsNone(e2elib.first_difference([p.frames() for p in self.players], FRAMES))

    def test_replay_records_the_agreed_loop_number(self):
        for p in self.players:
            replays = p.replays()
            self.assertEqual(len(replays), 1, p.name)
            loop, frames, _ = e2elib.read_replay(replays[0])
            self.assertEqual(loop, 3, p.name)
            self.assertEqual(len(frames), FRAMES, p.name)

    def test_each_save_keeps_at_least_its_players_own_loop_number(self):
        # The game saves one loop more than it played (3 + 1), raised back
        # to the player's own value where that is higher.
        for p, want in zip(self.players, (5, 4, 7)):
            saved = self.saved(p)
            self.assertEqual(saved["loopNum"], want, p.name)
            self.assertEqual(saved["playCount"], 2, p.name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
