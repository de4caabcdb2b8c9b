#!/usr/bin/env python3
"""The game's own checks notice an extension that breaks the contract of a
place or of a slot, logs the faults, and still plays on and exits normally.
This is what makes the "faults place=0 slot=0" of every other run mean
something. MLO_PROBE_FAULT picks the probe's faulty stubs:

1: the arming place leaves ECX alone, the store never writes the payload,
   the end-of-play import is called on with a new return address;
2: the three code places each spoil a register that compiled code keeps
   (EDI at the object pass, ESI at the arming place, EBX at the store), the
   projection import returns without removing its six arguments and the
   data-loading call's target removes the three its caller removes."""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402

FRAMES = 100  # 90 of play, 10 offline
OBJECTS = 3   # the characters, each frame from the title on

# variant: (probe line, least place faults, least slot faults, most slot faults, what)
VARIANTS = {
    "1": ("faulty stubs", 60, 1, 1,
          "a place fault at each frame's scene step and at the stores; the one end-of-play call"),
    "2": ("spoiling stubs", FRAMES * (1 + OBJECTS), FRAMES * OBJECTS + 1, None,
          "place faults at each scene step and object pass; a call fault at each projection "
          "and at the loading of the progress data"),
}


class BrokenPlaces(unittest.TestCase):
    def test_faults_are_counted_and_the_game_survives(self):
        variant = os.environ.get("MLO_PROBE_FAULT", "1")
        note, least_place, least_slot, most_slot, what = VARIANTS[variant]
        workdir = thdrive.prepare_workdir(os.path.abspath("game"), os.environ["MLO_BIN"])
        for f in ("frames.log", "probe.log"):
            if os.path.exists(os.path.join(workdir, f)):
                os.remove(os.path.join(workdir, f))
        shutil.copy2(os.environ["MLO_PROBE_DLL"], os.path.join(workdir, "mlo.dll"))
        display = thdrive.Display()
        self.addCleanup(display.close)
        os.environ["MLO_PROBE_FAULT"] = variant
        game = thdrive.Game(display, workdir, ["--log=frames.log", "--playFrames=90",
                                               "--offlineFrames=10"], timeout=150)
        self.addCleanup(game.kill)
        self.assertTrue(thdrive.exited_cleanly(game.wait(120),
                                               os.path.join(workdir, "frames.log")))
        with open(os.path.join(workdir, "probe.log")) as f:
            self.assertIn(note, f.read())
        events = thdrive.event_lines(os.path.join(workdir, "frames.log"))
        end = [e for e in events if e.startswith("game ends")]
        self.assertEqual(len(end), 1, events)
        m = re.search(r"faults place=(\d+) slot=(\d+)", end[0])
        place, slot = int(m.group(1)), int(m.group(2))
        self.assertGreaterEqual(place, least_place, what)
        self.assertGreaterEqual(slot, least_slot, what)
        if most_slot is not None:
            self.assertLessEqual(slot, most_slot, what)
        if variant == "1":
            self.assertTrue(any(e.startswith("fault end-of-play call") for e in events), events)
        self.assertEqual(len(thdrive.frame_lines(os.path.join(workdir, "frames.log"))), FRAMES)


if __name__ == "__main__":
    unittest.main(verbosity=2)
