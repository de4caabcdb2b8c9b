#!/usr/bin/env python3
"""The stand-in with an extension beside it: a probe built as mlo.dll (a
test double that patches the fifteen places as the real extension does)
sees it loaded by name on the main thread before the window, the Direct3D
object and the DirectInput object exist, with every slot already filled;
sees the window created once on the main thread, keyconfig.dat read in 57
pieces of 4 bytes right after it is opened, Direct3D and DirectInput
(class context 23) created on the game thread, the player-slot record
stored when the match starts, the value 200 at the arming place during
play (its pause screen included) and another value on the title, where the
characters already pass the object place, each object pass followed by the projection call with the object's
screen position, the pause screen's and the end of play's calls from
their return addresses, and the progress data loaded and saved through
the two calls; the game plays on the data as the extension changed it.
Following the Direct3D and DirectInput objects as the extension does, it
sees a windowed 800 x 600 device on the game window, one presentation a
frame through swap chain 0 (none through the device), one 256-byte
keyboard read a frame (80 bytes per joystick), all on the device's thread."""
import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402

PLAY_FRAMES = 300
PLAYERS = int(os.environ.get("TESTHOST_PLAYERS", "3"))  # players with a character


class ExtensionPlaces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = thdrive.prepare_workdir(os.path.abspath("game%d" % PLAYERS),
                                              os.environ["MLO_BIN"])
        for f in ("frames.log", "probe.log"):
            if os.path.exists(os.path.join(cls.workdir, f)):
                os.remove(os.path.join(cls.workdir, f))
        shutil.copy2(os.environ["MLO_PROBE_DLL"], os.path.join(cls.workdir, "mlo.dll"))
        thdrive.write_keyconfig(os.path.join(cls.workdir, "keyconfig.dat"),
                                thdrive.keyconfig_for(thdrive.DEFAULT_KEYS))
        with open(os.path.join(cls.workdir, "save0.dat"), "wb") as f:
            f.write(thdrive.progress_block(4, last_play_lap=7, play_count=2))
        display = thdrive.Display()
        game = thdrive.Game(display, cls.workdir, [
            "--log=frames.log", "--playFrames=%d" % PLAY_FRAMES, "--offlineFrames=30",
            "--players=%d" % PLAYERS],
            timeout=200)
        try:
            window = display.wait_window("Marrowlantern", timeout=90)
            display.focus(window)
            tail = thdrive.LogTail(os.path.join(cls.workdir, "frames.log"))
            assert tail.wait_frame(60, 60, lambda: game.proc.poll() is None)
            log = os.path.join(cls.workdir, "frames.log")
            thdrive.hold_until_read(display, "space", log, 0, 8)   # pause
            time.sleep(0.3)
            thdrive.hold_until_read(display, "space", log, 0, 8)   # and play on
            cls.rc = game.wait(120)
        finally:
            game.kill()
            display.close()
        with open(os.path.join(cls.workdir, "probe.log")) as f:
            cls.probe = [l.rstrip("\n") for l in f]
        cls.events = thdrive.event_lines(os.path.join(cls.workdir, "frames.log"))
        cls.frames = thdrive.frame_lines(os.path.join(cls.workdir, "frames.log"))

    def line(self, prefix):
        found = [l for l in self.probe if l.startswith(prefix)]
        self.assertEqual(len(found), 1, "probe lines starting %r in %s" % (prefix, self.probe))
        return found[0]

    def test_loaded_early_with_every_slot_filled(self):
        self.assertEqual(self.probe[0], "attach on the main thread: base 400000, slots filled 9 "
                         "of 9, system functions 6 of 6, game window missing")
        self.assertIn("extension mlo.dll loaded", self.events)

    def test_window_devices_and_key_configuration(self):
        self.assertEqual(self.line("create window"),
                         "create window on the main thread, name Marrowlantern, client 800x600, count 1")
        self.assertEqual(self.line("Direct3DCreate9"), "Direct3DCreate9 on another thread, window "
                         "exists, keyconfig reads 57 of 4 bytes, other 0")
        self.assertEqual(self.line("CoCreateInstance"),
                         "CoCreateInstance context 23 on another thread, window exists")
        order = [l.split()[0] for l in self.probe]
        self.assertLess(order.index("create"), order.index("Direct3DCreate9"))

    def test_one_present_through_swap_chain_0_and_one_keyboard_read_a_frame(self):
        self.assertEqual(self.line("device "), "device created: windowed 1, back buffer 800x600, "
                         "window the game window, lockable 1")
        joysticks = [int(e.split()[3]) for e in self.events if e.startswith("input: keyboard and")]
        self.assertEqual(len(joysticks), 1, self.events)
        # counted up to the end-of-play call, after frame PLAY_FRAMES was presented
        self.assertEqual(self.line("presents: "),
                         "presents: swap chain %d, device 0; state reads: keyboard %d, joystick %d, "
                         "other 0; on the device's thread: yes"
                         % (PLAY_FRAMES, PLAY_FRAMES, PLAY_FRAMES * joysticks[0]))

    def test_tracking_places_run_in_their_situations(self):
        payloads = " ".join("2" if p < PLAYERS else "0" for p in range(3))
        self.assertEqual(self.line("player-slot record"), "player-slot record " + payloads)
        summary = self.line("records ")
        values = dict(re.findall(r"([a-z -]+?) (\d+)", summary))
        self.assertEqual(values["records"], "1")
        self.assertEqual(values[" objects"], str(PLAYERS + 1), "the characters and the spark")
        # the characters pass first, in player order, at their start places
        self.assertEqual([l for l in self.probe if l.startswith("object ")][:PLAYERS],
                         ["object %d first at %d,520" % (p + 1, 200 + 200 * p)
                          for p in range(PLAYERS)])
        self.assertGreater(int(values[" armed passes"]), PLAYERS * 100)
        self.assertGreater(int(values[" unarmed passes"]), 0, "passes on the title")
        # under the pause screen the match goes on: 200 at the arming place,
        # and the pause screen's import is what says positions are off
        self.assertEqual(values[" pause-screen calls while armed"], values[" pause-screen calls"])
        self.assertEqual(values[" positions"], values[" armed passes"],
                         "each armed pass is followed by the projection call")
        self.assertIn("(outside the screen 0)", summary)
        self.assertGreater(int(values[" pause-screen calls"]), 0)
        self.assertEqual(values[" return faults"], "0")
        self.assertEqual(self.line("end-of-play call"), "end-of-play call from rva c5eb8")

    def test_progress_data_through_the_two_calls(self):
        self.assertEqual(self.line("load data"), "load data on the main thread: 84 bytes, "
                         "loopNum found 4, lastPlayLap found 7")
        # the game plays on the block as the extension left it
        self.assertIn("progress loopNum=9 lastPlayLap=0 playCount=2", self.events)
        self.assertIn("open save0.dat disposition 2 on the main thread", self.probe)
        self.assertIn("write save0.dat 84 bytes", self.probe)
        self.assertEqual(self.line("save data"),
                         "save data on the main thread: 84 bytes, loopNum 10, result 1")
        with open(os.path.join(self.workdir, "save0.dat"), "rb") as f:
            self.assertEqual(thdrive.parse_progress(f.read())["loopNum"], 42)

    def test_game_checks_found_every_place_intact(self):
        self.assertTrue(thdrive.exited_cleanly(self.rc, os.path.join(self.workdir, "frames.log")),
                        self.rc)
        self.assertEqual(len(self.frames), PLAY_FRAMES + 30)
        end = [e for e in self.events if e.startswith("game ends")]
        self.assertEqual(len(end), 1)
        self.assertIn("faults place=0 slot=0 object=0, end-of-play calls 1", end[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
