#!/usr/bin/env python3
"""A client process killed in the middle of play: after the host's wait
for it gives up, the host shows its notice, and host and remaining client
go on in lockstep with identical frame logs. The departed player's
character follows the host's inputs; F9 on the host switches it to no
input and back, identically on both PCs. The host's replay still plays back
to the same frame log."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27030)
FRAMES = 1500
KILL_AT = 300
ROOT = os.path.abspath("e2e")


def wait_notice(player, seconds=300):
    """The host's notice. It comes once the host's input wait gives up: a
    count of 1 ms sleeps, about 60 s on an idle machine and much longer on
    a loaded one."""
    deadline = time.time() + seconds
    while time.time() < deadline and player.alive():
        box = player.answer(e2elib.IDOK, e2elib.CAPTION_NOTICE, timeout_ms=20000)
        if box:
            return box
    return None


class Departure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [Player(ROOT, name, PORT, host=(i == 0), play_frames=FRAMES)
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.viewer = Player(ROOT, "viewer", PORT + 1, record=False, play_frames=FRAMES)
        cls.notice = None
        cls.toggles = []

        def during(ps):
            host, gone = ps[0], ps[1]
            host.wait_frame(KILL_AT, 90)
            gone.kill()
            # No key events while the notice is created (see test_host_ends).
            host.pause_keys()
            cls.notice = wait_notice(host)
            host.display.focus(host.game_window)
            host.resume_keys()
            for _ in range(2):
                start = host.frame_count()
                host.wait_frame(start + 200, 60)
                host.pause_keys()
                host.key("F9")
                host.resume_keys()
                cls.toggles.append(host.frame_count())

        ps = cls.players
        cls.rc = e2elib.run_session(ps, FRAMES, during=during, seed=300, frame_timeout=400)
        replays = ps[0].replays()
        cls.replay = replays[-1] if replays else None
        cls.playback = (None, None)
        if cls.replay:
            cls.playback = e2elib.play_back(cls.viewer, cls.replay, FRAMES)

    def test_host_shows_the_departure_notice(self):
        self.assertIsNotNone(self.notice)
        caption, text = self.notice
        self.assertEqual(caption, "\u901a\u77e5")
        self.assertIn(text, (
            e2elib.PEER_PREFIX + "\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002"
            "\uff08127.0.0.1\uff09",
            e2elib.PEER_PREFIX + "\u306e\u5fdc\u7b54\u304c\u3042\u308a\u307e\u305b\u3093"
            "\u3067\u3057\u305f\u3002\uff08127.0.0.1\uff09"))

    def test_host_and_remaining_client_agree_frame_by_frame(self):
        host, _, other = self.players
        self.assertEqual(self.rc.get("host"), 0)
        self.assertEqual(self.rc.get("client2"), 0)
        self.assertGreaterEqual(len(host.frames()), FRAMES)
        self.assertIsNone(e2elib.first_difference([host.frames(), other.frames()], FRAMES))

    def test_departed_character_follows_the_host_then_stops_then_follows(self):
        log = self.players[0].frames()[:FRAMES]
        words = [[int(v, 16) for v in l.split()[1:4]] for l in log]
        after = words[KILL_AT + 30:]
        runs = []
        for w0, w1, _ in after:
            if w0 == 0 and w1 == 0:
                continue  # either way
            kind = "follow" if w1 == w0 else ("none" if w1 == 0 else "other")
            if runs and runs[-1][0] == kind:
                runs[-1][1] += 1
            else:
                runs.append([kind, 1])
        kinds = [k for k, n in runs if n >= 20]
        self.assertEqual(kinds, ["follow", "none", "follow"], runs[:12])
        self.assertEqual(len(self.toggles), 2)

    def test_replay_plays_back_to_the_same_log(self):
        rc, box = self.playback
        self.assertEqual(rc, 0)
        self.assertIsNotNone(box)
        self.assertIsNone(e2elib.first_difference(
            [self.players[0].frames(), self.viewer.frames()], FRAMES))


if __name__ == "__main__":
    unittest.main(verbosity=2)
