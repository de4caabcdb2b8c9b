#!/usr/bin/env python3
"""Two offline runs of the stand-in fed the same keyboard input, frame by
frame through xdotool and DirectInput, write identical frame logs; a run
with another loop number in save0.dat writes a different one. Each run has
its own display and Wine prefix; the three run at once."""
import os
import random
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402

FRAMES = 300
BIN = os.environ["MLO_BIN"]


def make_schedule(seed=7):
    """Key changes per frame: each player moves, jumps and attacks on its own
    rhythm; player 1 pauses the game once and resumes it."""
    rng = random.Random(seed)
    schedule = {}
    for player in thdrive.DEFAULT_KEYS:
        held = set()
        frame = 35 + rng.randrange(10)
        while frame < FRAMES - 10:
            key = rng.choice(player[:8])  # not the start key
            schedule.setdefault(frame, []).append(("-" if key in held else "+") + key)
            held ^= {key}
            frame += rng.randrange(4, 16)
        for key in sorted(held):
            schedule.setdefault(FRAMES - 5, []).append("-" + key)
    for frame, change in ((150, "+space"), (153, "-space"), (171, "+space"), (174, "-space")):
        schedule.setdefault(frame, []).append(change)
    return schedule


def one_run(name, loop_number, schedule, results):
    workdir = thdrive.prepare_workdir(os.path.abspath(name), BIN)
    for f in ("frames.log", "step.txt", "keys.txt"):
        if os.path.exists(os.path.join(workdir, f)):
            os.remove(os.path.join(workdir, f))
    with open(os.path.join(workdir, "save0.dat"), "wb") as f:
        f.write(thdrive.progress_block(loop_number, last_play_lap=1))
    with open(os.path.join(workdir, "step.txt"), "w") as f:
        f.write("0")
    display = thdrive.Display()
    game = None
    try:
        game = thdrive.Game(display, workdir, [
            "--log=frames.log", "--stepFile=step.txt", "--keysFile=keys.txt",
            "--maxFrames=%d" % FRAMES], timeout=240)
        window = display.wait_window("Marrowlantern", timeout=90)
        held = thdrive.run_stepped(display, game, window, schedule, FRAMES,
                                   os.path.join(workdir, "step.txt"),
                                   os.path.join(workdir, "keys.txt"),
                                   os.path.join(workdir, "frames.log"))
        rc = game.wait(60)
        if thdrive.exited_cleanly(rc, os.path.join(workdir, "frames.log")):
            rc = 0
        results[name] = (rc, thdrive.frame_lines(os.path.join(workdir, "frames.log")), held,
                         thdrive.event_lines(os.path.join(workdir, "frames.log")))
    except Exception as e:  # reported by the test below
        results[name] = e
    finally:
        if game:
            game.kill()
        display.close()


class Determinism(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        schedule = make_schedule()
        cls.results = {}
        runs = [("first", 2), ("second", 2), ("other_loop", 5)]
        threads = [threading.Thread(target=one_run, args=(n, loop, schedule, cls.results))
                   for n, loop in runs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(280)

    def run_of(self, name):
        r = self.results.get(name)
        if isinstance(r, Exception) or r is None:
            self.fail("run %s: %r" % (name, r))
        self.assertEqual(r[0], 0, "exit code of run %s" % name)
        self.assertEqual(len(r[1]), FRAMES, "frame lines of run %s" % name)
        return r

    def test_inputs_reach_the_game_at_their_frames(self):
        _, lines, held, _ = self.run_of("first")
        wrong = []
        for line in lines:
            parts = line.split()
            n = int(parts[0])
            got = [int(v, 16) for v in parts[1:4]]
            if got != thdrive.expected_inputs(held[n]):
                wrong.append((n, got, sorted(held[n])))
        self.assertEqual(wrong[:5], [], "frames whose read input differs from the keys held")
        pressed = sum(1 for line in lines if line.split()[1:4] != ["000", "000", "000"])
        self.assertGreater(pressed, FRAMES // 3)

    def test_same_inputs_give_identical_frame_logs(self):
        a = self.run_of("first")[1]
        b = self.run_of("second")[1]
        first_difference = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), None)
        self.assertIsNone(first_difference, "logs differ from frame line %s" % first_difference)

    def test_another_loop_number_gives_another_log(self):
        a = self.run_of("first")[1]
        c = self.run_of("other_loop")[1]
        self.assertEqual([l.split()[1:4] for l in a], [l.split()[1:4] for l in c],
                         "same inputs read")
        self.assertNotEqual([l.split()[4] for l in a], [l.split()[4] for l in c])
        events = self.run_of("other_loop")[3]
        self.assertIn("progress loopNum=5 lastPlayLap=1 playCount=0", events)

    def test_pause_screen_was_shown_and_no_place_fault(self):
        events = self.run_of("first")[3]
        end = [e for e in events if e.startswith("game ends")]
        self.assertEqual(len(end), 1, events)
        self.assertIn("faults place=0 slot=0 object=0", end[0])
        self.assertNotIn("pause-screen calls 0", end[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
