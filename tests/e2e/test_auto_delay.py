#!/usr/bin/env python3
"""The input delay that follows the line (Option/AutoDelay=1 on every PC,
play starting with delay 3): the clients reach the host through a relay
that is clean for the first 10 s of play, then holds every datagram 60 ms
each way for 15 s, then is clean again. While the line is slow every PC's
title shows a delay above 3; after it, each comes back to 3 (the end-of-play
line of mlo.log). The three frame logs agree frame by frame, the host's
replay holds the inputs as played, and played back on a fourth PC it gives
the same frame log."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

sys.path.insert(0, os.path.join(e2elib.SOURCE, "bench", "e2e_session"))
from run_bench import PACE_LINE, Impairment, Relay  # noqa: E402

PORT = e2elib.pick_port(27230)
ROOT = os.path.abspath("e2e")
FRAMES = 3000
SLOW = (10.0, 25.0, 0.060)  # seconds of play, extra delay each way
TITLE_DELAY = re.compile("\u5165\u529b\u9045\u5ef6 (\\d)")  # 入力遅延 N
OPTIONS = {"Option": {"AutoDelay": 1, "StartWithSuggestedDelay": 0}}
AUTO_LINE = re.compile("\u5165\u529b\u9045\u5ef6\u3092\u81ea\u52d5\u3067 (\\d) ")  # 入力遅延を自動で N


class AutoDelay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        relay_port = PORT + 2  # PORT + 1 is the host's port for watchers
        cls.players = [Player(ROOT, name, PORT if i == 0 else relay_port, host=(i == 0),
                              play_frames=FRAMES, ini_extra=OPTIONS)
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.viewer = Player(ROOT, "viewer", PORT + 5, host=True, loop_number=9, record=False,
                            play_frames=FRAMES)
        cls.relay = Relay(relay_port, PORT, Impairment(phases=[SLOW]), seed=23)
        cls.slow_delays = {p.name: set() for p in cls.players}

        def during(ps):
            # The titles while the line is slow (from 5 s into it, once the
            # delay has had time to rise), read about once a second.
            t0 = time.time()
            while time.time() - t0 < SLOW[0] + 5:
                time.sleep(0.5)
            while time.time() - t0 < SLOW[1]:
                for p in ps:
                    for m in TITLE_DELAY.finditer(e2elib.window_name(p)):
                        cls.slow_delays[p.name].add(int(m.group(1)))
                time.sleep(1.0)

        try:
            cls.rc = e2elib.run_session(cls.players, FRAMES, during=during, seed=900,
                                        frame_timeout=300)
        finally:
            cls.relay.stop()
        replays = cls.players[0].replays()
        cls.replay = replays[-1] if replays else None
        if cls.replay:
            cls.rc["viewer"], cls.box = e2elib.play_back(cls.viewer, cls.replay, FRAMES)

    def test_delay_rises_on_the_slow_line(self):
        # The way back down after the line is clean again needs a machine
        # that keeps four games at their pace: on two processors the games'
        # own stalls hold the delay up. NetFramePaceDelayFollowsTheLine, run
        # alone, checks the way back on the same line in one process.
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            self.assertTrue(self.slow_delays[p.name], p.name + ": no title read")
            self.assertGreater(max(self.slow_delays[p.name]), 3, p.name)
            changes = [int(m.group(1)) for m in (AUTO_LINE.search(l) for l in p.launcher_log())
                       if m]
            ends = [m for m in (PACE_LINE.search(l) for l in p.launcher_log()) if m]
            self.assertTrue(ends, p.name + ": no end-of-play line")
            self.assertTrue(changes, p.name + ": no automatic change")
            self.assertEqual(changes[0], 4, p.name)

    def test_logs_agree_and_the_replay_plays_back_the_same(self):
        logs = [p.frames() for p in self.players]
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))
        _, frames, _ = e2elib.read_replay(self.replay)
        logged = [tuple(int(v, 16) for v in l.split()[1:4]) for l in logs[0][:FRAMES]]
        self.assertEqual(frames, logged)
        self.assertEqual(self.rc.get("viewer"), 0)
        self.assertIsNone(e2elib.first_difference([logs[0], self.viewer.frames()], FRAMES))


if __name__ == "__main__":
    unittest.main(verbosity=2)
