#!/usr/bin/env python3
"""The stand-in runs until told to stop (here on a first start, without
key configuration or save data): by its stop file, or by closing its
window (WM_CLOSE, as the window's close box or mlo_automate sends it). It
then ends its game thread and exits with 0."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402


class Stop(unittest.TestCase):
    def start(self, name, args, prefix=None):
        workdir = thdrive.prepare_workdir(os.path.abspath(name), os.environ["MLO_BIN"])
        for f in ("frames.log", "stop.flag", "save0.dat", "keyconfig.dat"):
            if os.path.exists(os.path.join(workdir, f)):
                os.remove(os.path.join(workdir, f))
        display = thdrive.Display()
        self.addCleanup(display.close)
        game = thdrive.Game(display, workdir, ["--log=frames.log"] + args, timeout=150,
                            prefix=prefix)
        self.addCleanup(game.kill)
        display.wait_window("Marrowlantern", timeout=90)
        log = os.path.join(workdir, "frames.log")
        self.assertTrue(thdrive.LogTail(log).wait_frame(40, 60, lambda: game.proc.poll() is None))
        return display, game, workdir, log

    def test_stop_file(self):
        display, game, workdir, log = self.start("by_file", ["--stopFile=stop.flag"])
        with open(os.path.join(workdir, "stop.flag"), "w"):
            pass
        self.assertTrue(thdrive.exited_cleanly(game.wait(30), log))
        events = thdrive.event_lines(log)
        self.assertTrue(any(e.startswith("game ends") for e in events), events)
        self.assertEqual(events[-1], "exit")
        # a first start: no key configuration and no save data yet
        self.assertIn("keyconfig.dat missing: default keys", events)
        self.assertIn("progress loopNum=0 lastPlayLap=0 playCount=0", events)

    def test_window_close(self):
        prefix = thdrive.Prefix()
        self.addCleanup(prefix.close)
        display, game, workdir, log = self.start("by_close", [], prefix=prefix)
        started = time.time()
        rc, lines = thdrive.automate(display, prefix, "close", "--title", "Marrowlantern")
        self.assertEqual(rc, 0, lines)
        self.assertTrue(thdrive.exited_cleanly(game.wait(30), log))
        events = thdrive.event_lines(log)
        self.assertTrue(any(e.startswith("game ends") for e in events), events)
        self.assertEqual(events[-1], "exit")
        self.assertLess(time.time() - started, 30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
