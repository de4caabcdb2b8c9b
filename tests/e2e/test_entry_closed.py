#!/usr/bin/env python3
"""A two-player game: the host recruits one player ("1人"), the first
client is accepted (2/2), a third PC is refused with the entry-closed line
and its launcher goes back to idle; host and client then play in lockstep."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27050)
FRAMES = 600
ROOT = os.path.abspath("e2e")


class EntryClosed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        host = Player(ROOT, "host", PORT, host=True, recruit=1, play_frames=FRAMES)
        client = Player(ROOT, "client1", PORT, host=False, play_frames=FRAMES)
        cls.late = Player(ROOT, "late", PORT, host=False, play_frames=FRAMES)
        cls.players = [host, client]
        cls.rc = {}
        try:
            for p in (host, client, cls.late):
                p.start()
            host.connect()
            host.wait_log("\u5f85\u3063\u3066\u3044\u307e\u3059", timeout=30)
            client.connect()
            host.wait_log(e2elib.LINE_ACCEPTED, timeout=60)
            client.wait_log(e2elib.LINE_JOIN_OK, timeout=30)
            cls.late.connect()
            cls.late.wait_log(e2elib.LINE_ENTRY_CLOSED, timeout=60)
            cls.late.wait_log(e2elib.COMM_ENDED, timeout=30)
            cls.late_log = cls.late.launcher_log()
            cls.late_connect = [c for c in cls.late.controls(e2elib.LAUNCHER_CLASS)
                                if c["id"] == e2elib.ID_CONNECT]
            cls.host_log = host.launcher_log()
            e2elib.press_start(host)
            for p in cls.players:
                p.focus_game()
            for i, p in enumerate(cls.players):
                p.start_keys(seed=500 + i)
            for p in cls.players:
                p.wait_frame(FRAMES, 120)
            for p in cls.players:
                p.stop_keys()
            for p in cls.players:
                cls.rc[p.name] = p.wait_exit(90)
            cls.late_still_waiting = cls.late.alive() and cls.late.frame_count() == 0
        finally:
            for p in cls.players + [cls.late]:
                p.close()

    def test_host_accepts_one_player(self):
        accepted = [l for l in self.host_log if e2elib.LINE_ACCEPTED in l]
        self.assertEqual(accepted, [e2elib.LINE_ACCEPTED + "\uff08127.0.0.1\uff09\uff082/2\uff09"])

    def test_third_pc_is_refused_and_back_to_idle(self):
        self.assertIn(e2elib.LINE_ENTRY_CLOSED, self.late_log)
        after = self.late_log[self.late_log.index(e2elib.LINE_ENTRY_CLOSED):]
        self.assertIn(e2elib.COMM_ENDED, after)
        self.assertEqual(len(self.late_connect), 1)
        self.assertTrue(self.late_connect[0]["visible"], "connect button shown again")
        self.assertTrue(self.late_still_waiting, "its launcher stays open, no game")

    def test_two_players_play_in_lockstep(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
        logs = [p.frames() for p in self.players]
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))
        words = [[int(v, 16) for v in l.split()[1:4]] for l in logs[0][:FRAMES]]
        self.assertTrue(any(w[1] for w in words), "the client's input arrives")
        self.assertFalse(any(w[2] for w in words), "slot 3 has no player")


if __name__ == "__main__":
    unittest.main(verbosity=2)
