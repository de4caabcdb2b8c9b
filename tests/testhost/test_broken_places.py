#!/usr/bin/env python3
"""The game's own checks notice an extension that breaks the contract of a
place: with the probe's faulty stubs (the arming place leaves ECX alone,
the store never writes the payload, the end-of-play import is called on
with a new return address) the game counts place and slot faults, logs
them, and still plays on and exits normally. This is what makes the
"faults place=0 slot=0" of every other run mean something."""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402


class BrokenPlaces(unittest.TestCase):
    def test_faults_are_counted_and_the_game_survives(self):
        workdir = thdrive.prepare_workdir(os.path.abspath("game"), os.environ["MLO_BIN"])
        for f in ("frames.log", "probe.log"):
            if os.path.exists(os.path.join(workdir, f)):
                os.remove(os.path.join(workdir, f))
        shutil.copy2(os.environ["MLO_PROBE_DLL"], os.path.join(workdir, "mlo.dll"))
        display = thdrive.Display()
        self.addCleanup(display.close)
        os.environ["MLO_PROBE_FAULT"] = "1"
        game = thdrive.Game(display, workdir, ["--log=frames.log", "--playFrames=90",
                                               "--offlineFrames=10"], timeout=150)
        self.addCleanup(game.kill)
        self.assertTrue(thdrive.exited_cleanly(game.wait(120),
                                               os.path.join(workdir, "frames.log")))
        with open(os.path.join(workdir, "probe.log")) as f:
            self.assertIn("faulty stubs", f.read())
        events = thdrive.event_lines(os.path.join(workdir, "frames.log"))
        end = [e for e in events if e.startswith("game ends")]
        self.assertEqual(len(end), 1, events)
        m = re.search(r"faults place=(\d+) slot=(\d+)", end[0])
        self.assertGreater(int(m.group(1)), 60, "a fault at each frame's scene step and at the stores")
        self.assertEqual(m.group(2), "1", "the one end-of-play call")
        self.assertTrue(any(e.startswith("fault end-of-play call") for e in events), events)
        self.assertEqual(len(thdrive.frame_lines(os.path.join(workdir, "frames.log"))), 100)


if __name__ == "__main__":
    unittest.main(verbosity=2)
