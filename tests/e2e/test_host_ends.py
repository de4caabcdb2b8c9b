#!/usr/bin/env python3
"""The host ends the session with F12 and Yes: the host shows
"通信を終了しました。"; each client shows "ホストから切断されました。" and
then "通信を終了しました。" and its game runs on offline with its own
player's keys. The host's replay is saved, and the three frame logs agree
over the frames the host recorded."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

PORT = e2elib.pick_port(27040)
END_AT = 500
MAX_FRAMES = 1400
ROOT = os.path.abspath("e2e")


class WineDeadlock(Exception):
    pass


def frozen_in_wine(player, seconds=10):
    """The game runs no more frames although its process lives and no
    message box of it can be found: the state of Wine's deadlock (seen
    with winedbg: the game window's thread inside the message box's dialog
    creation, the game's thread waiting for wined3d's command thread, which
    waits inside the buffer swap)."""
    before = player.frame_count()
    time.sleep(seconds)
    rc, _ = player.auto("msgbox", "--timeout", "1000")
    return player.alive() and player.frame_count() == before and rc != 0


def back_in_foreground(player, timeout=15):
    """Waits until the player's game window is Wine's foreground window
    again, which is when the game reads the player's keys. Without a window
    manager, Wine's hiding of an answered message box waits about 2 s for
    a window-manager state that never comes, on the game window's thread,
    and the box stays the foreground window meanwhile: about 120 frames in
    which the game sees no key of its player."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        rc, lines = player.auto("foreground", timeout=20)
        fields = lines[0].split("\t") if rc == 0 and lines else []
        if len(fields) >= 6 and fields[1] == e2elib.GAME_CLASS and fields[5] == "visible":
            return True
        player.display.focus(player.game_window)
        time.sleep(0.2)
    return False


class HostEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One more attempt, said out loud, when a client's game is caught in
        # Wine's deadlock (see frozen_in_wine); every check below then holds
        # for the second attempt as a whole.
        for attempt in (1, 2):
            try:
                cls.play(attempt)
                return
            except WineDeadlock as e:
                print("attempt %d: %s; playing the scenario again" % (attempt, e), flush=True)
        raise RuntimeError("Wine's deadlock twice in a row")

    @classmethod
    def play(cls, attempt):
        print("attempt %d" % attempt, flush=True)
        cls.players = [Player(ROOT, name, PORT, host=(i == 0), play_frames=0,
                              max_frames=MAX_FRAMES)
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.boxes = {}
        cls.ended_at = {}

        def during(ps):
            host = ps[0]
            host.wait_frame(END_AT, 90)
            # Under Wine, a message box created on the game window's thread
            # while the game's thread presents can deadlock inside Wine (the
            # dialog's creation in win32u against the buffer swap of
            # wined3d's command thread); it came up more often with X key
            # events arriving, so the players keep their hands off the keys
            # while the notices come up.
            for p in ps:
                p.pause_keys()
            host.display.focus(host.game_window)
            host.key("F12")
            cls.boxes["question"] = host.answer(e2elib.IDYES, e2elib.CAPTION_CONFIRM)
            cls.boxes["host"] = host.answer(e2elib.IDOK, e2elib.CAPTION_END)
            host.resume_keys()
            for c in ps[1:]:
                notice = c.answer(e2elib.IDOK, e2elib.CAPTION_NOTICE)
                if notice is None and frozen_in_wine(c):
                    raise WineDeadlock("%s froze at frame %d while its notice was being "
                                       "created" % (c.name, c.frame_count()))
                cls.boxes[c.name] = (notice, c.answer(e2elib.IDOK, e2elib.CAPTION_END))
                c.display.focus(c.game_window)
                c.resume_keys()
            # The offline rest counts from the moment each client's game
            # reads its player's keys again.
            for c in ps[1:]:
                back_in_foreground(c)
                cls.ended_at[c.name] = c.frame_count()

        cls.rc = e2elib.run_session(cls.players, MAX_FRAMES, during=during, seed=400)

    def test_host_asks_and_ends(self):
        self.assertEqual(self.boxes.get("question"), (e2elib.CAPTION_CONFIRM, e2elib.END_QUESTION))
        self.assertEqual(self.boxes.get("host"), (e2elib.CAPTION_END, e2elib.COMM_ENDED))

    def test_clients_are_told_and_end_their_session(self):
        for c in self.players[1:]:
            self.assertEqual(self.boxes.get(c.name),
                             ((e2elib.CAPTION_NOTICE, e2elib.HOST_GONE),
                              (e2elib.CAPTION_END, e2elib.COMM_ENDED)), c.name)

    def test_clients_run_on_offline_with_their_own_keys(self):
        for slot, c in enumerate(self.players[1:], start=1):
            self.assertEqual(self.rc.get(c.name), 0, c.name)
            lines = c.frames()
            self.assertEqual(len(lines), MAX_FRAMES, c.name)
            later = [[int(v, 16) for v in l.split()[1:4]]
                     for l in lines[self.ended_at[c.name] + 5:]]
            self.assertGreater(len(later), 100, c.name)
            self.assertTrue(any(w[slot] for w in later), "%s's own keys" % c.name)
            others = [w for w in later if any(w[s] for s in range(3) if s != slot)]
            self.assertEqual(others, [], c.name)

    def test_host_replay_is_saved_and_the_logs_agree_over_it(self):
        host = self.players[0]
        self.assertEqual(self.rc.get("host"), 0)
        replays = host.replays()
        self.assertEqual(len(replays), 1)
        _, frames, _ = e2elib.read_replay(replays[0])
        self.assertGreaterEqual(len(frames), END_AT)
        logged = [tuple(int(v, 16) for v in l.split()[1:4]) for l in host.frames()]
        self.assertEqual(frames, logged[:len(frames)])
        # The last recorded frame may be the one the end cut short.
        agreed = len(frames) - 1
        self.assertIsNone(e2elib.first_difference([p.frames() for p in self.players], agreed))


if __name__ == "__main__":
    unittest.main(verbosity=2)
