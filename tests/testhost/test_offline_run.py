#!/usr/bin/env python3
"""The stand-in runs offline under Wine and Xvfb in real time: keyboard
input sent with xdotool reaches its three players through DirectInput by
the keys of keyconfig.dat, it reads and rewrites save0.dat, ends play
through its end-of-play call, runs on and exits; a screenshot taken during
the match shows the window with the three characters (kept as
screenshot.png in the test's folder)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402

PLAY_FRAMES = 360
OFFLINE_FRAMES = 90
PLAYER_COLOURS = [(0xE0, 0x40, 0x40), (0x40, 0xC0, 0x40), (0x40, 0x80, 0xFF)]
# Player 1 attacks with f instead of the default z.
KEYS = [list(k) for k in thdrive.DEFAULT_KEYS]
KEYS[0][4] = "f"


class OfflineRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = thdrive.prepare_workdir(os.path.abspath("game"), os.environ["MLO_BIN"])
        for f in ("frames.log", "keys.txt", "screenshot.png"):
            if os.path.exists(os.path.join(cls.workdir, f)):
                os.remove(os.path.join(cls.workdir, f))
        thdrive.write_keyconfig(os.path.join(cls.workdir, "keyconfig.dat"),
                                thdrive.keyconfig_for(KEYS))
        with open(os.path.join(cls.workdir, "save0.dat"), "wb") as f:
            f.write(thdrive.progress_block(4, last_play_lap=7, play_count=2))
        cls.display = thdrive.Display()
        cls.game = thdrive.Game(cls.display, cls.workdir, [
            "--log=frames.log", "--keysFile=keys.txt", "--playFrames=%d" % PLAY_FRAMES,
            "--offlineFrames=%d" % OFFLINE_FRAMES], timeout=200)
        log = os.path.join(cls.workdir, "frames.log")
        try:
            window = cls.display.wait_window("Marrowlantern", timeout=90)
            cls.display.focus(window)
            tail = thdrive.LogTail(log)
            alive = lambda: cls.game.proc.poll() is None
            assert tail.wait_frame(40, 60, alive), "the match did not start"
            d = cls.display
            d.xdo("keydown", "Right", "keydown", "a", "keydown", "l")
            time.sleep(0.6)
            # each press held until a frame has read it
            for key, player, bit in (("f", 0, 4), ("r", 1, 4), ("b", 2, 4)):
                thdrive.hold_until_read(d, key, log, player, bit)
            thdrive.tap(d, "z")  # not in player 1's configuration
            cls.shot = d.screenshot(os.path.join(cls.workdir, "screenshot.png"))
            d.xdo("keyup", "Right", "keyup", "a", "keyup", "l")
            thdrive.hold_until_read(d, "space", log, 0, 8)  # pause
            time.sleep(0.3)
            thdrive.hold_until_read(d, "space", log, 0, 8)  # and play on
            cls.rc = cls.game.wait(120)
        finally:
            cls.game.kill()
            cls.display.close()
        cls.frames = thdrive.frame_lines(log)
        cls.events = thdrive.event_lines(log)

    def inputs(self, player):
        return [int(l.split()[1 + player], 16) for l in self.frames]

    def test_runs_its_frames_and_exits(self):
        self.assertTrue(thdrive.exited_cleanly(self.rc, os.path.join(self.workdir, "frames.log")),
                        self.rc)
        self.assertEqual(len(self.frames), PLAY_FRAMES + OFFLINE_FRAMES)
        self.assertEqual([int(l.split()[0]) for l in self.frames],
                         list(range(1, PLAY_FRAMES + OFFLINE_FRAMES + 1)))
        self.assertIn("no extension: offline game", self.events)
        self.assertIn("end of play at frame %d" % PLAY_FRAMES, self.events)
        end = [e for e in self.events if e.startswith("game ends")]
        self.assertEqual(len(end), 1)
        self.assertIn("faults place=0 slot=0 object=0, end-of-play calls 1", end[0])
        self.assertNotIn("pause-screen calls 0", end[0])

    def test_keys_reach_each_player_through_the_key_configuration(self):
        p1, p2, p3 = self.inputs(0), self.inputs(1), self.inputs(2)
        self.assertTrue(any(w & 0x08 for w in p1), "player 1 right (arrow)")
        self.assertTrue(any(w & 0x10 for w in p1), "player 1 attack (f)")
        self.assertTrue(any(w & 0x04 for w in p2), "player 2 left (a)")
        self.assertTrue(any(w & 0x10 for w in p2), "player 2 attack (r)")
        self.assertTrue(any(w & 0x08 for w in p3), "player 3 right (l)")
        self.assertTrue(any(w & 0x10 for w in p3), "player 3 attack (b)")
        self.assertTrue(any(w & 0x100 for w in p1), "player 1 start (space)")
        self.assertIn("keys " + " ".join(str(e) for e in
                                         thdrive.keyconfig_for(KEYS) + [-1] * 30), self.events)

    def test_progress_is_read_and_written(self):
        self.assertIn("progress loopNum=4 lastPlayLap=7 playCount=2", self.events)
        self.assertIn("progress saved: ok loopNum=5 lastPlayLap=0 playCount=3", self.events)
        with open(os.path.join(self.workdir, "save0.dat"), "rb") as f:
            saved = thdrive.parse_progress(f.read())
        self.assertEqual(saved["loopNum"], 5)
        self.assertEqual(saved["playCount"], 3)
        self.assertEqual(saved["lastPlayLap"], 0)

    def test_screenshot_shows_the_three_characters(self):
        for player, rgb in enumerate(PLAYER_COLOURS):
            # body and head (about 2800 pixels) and the health bar (2880)
            self.assertGreater(thdrive.count_colour(self.shot, rgb), 4000,
                               "player %d's colour" % (player + 1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
