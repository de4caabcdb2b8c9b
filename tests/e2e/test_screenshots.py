#!/usr/bin/env python3
"""Screenshots kept as artifacts (testrun/E2eScreenshots/e2e/shots): the
launcher of a host with two participants; the host's game with the three
players' speech bubbles at their characters, the chat history window and
the input panel, on one side and then on the other. The picture checks are
coarse (what changed where); the pictures are for looking at."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import Player, thdrive  # noqa: E402

PORT = e2elib.pick_port(27070)
FRAMES = 1500
LINES = ["first player here", "second player here", "third player here"]
ROOT = os.path.abspath("e2e")
SHOTS = os.path.join(ROOT, "shots")


def strip_brightness(png, x0, x1, y0=0, y1=None):
    """Mean brightness of the columns x0..x1 (rows y0..y1) of a screenshot."""
    w, h, px = thdrive.read_pixels(png)
    total = n = 0
    for y in range(y0, h if y1 is None else min(y1, h), 4):
        row = y * w * 3
        for x in range(x0, min(x1, w), 4):
            i = row + x * 3
            total += px[i] + px[i + 1] + px[i + 2]
            n += 1
    return total / max(n, 1)


def history_area(png):
    """Brightness of a part of the chat history window's backdrop, away from
    its text lines and from the bubbles (the picture starts 3 pixels in)."""
    return strip_brightness(png, 303, 603, 233, 303)


class Screenshots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.players = [Player(ROOT, name, PORT, host=(i == 0), play_frames=FRAMES,
                              quick={"1": LINES[i]}, ini_extra={"IM": {"DisplayTime": 60}})
                       for i, name in enumerate(("host", "client1", "client2"))]
        cls.shots = {}

        def shot(name):
            cls.shots[name] = cls.players[0].screenshot(os.path.join(SHOTS, name + ".png"))

        def during(ps):
            host = ps[0]
            host.wait_frame(150, 90)
            for i, p in enumerate(ps):
                p.display.focus(p.game_window)
                p.key("1")
                e2elib.wait_until(lambda: len(host.chat()) >= i + 1, 30, "line %d" % (i + 1))
            time.sleep(0.5)
            shot("game_three_bubbles")
            host.key("F8")
            # The history window's backdrop darkens the picture above the
            # characters; wait (bounded) until a frame shows it.
            for _ in range(10):
                time.sleep(0.5)
                shot("game_bubbles_history")
                if history_area(cls.shots["game_bubbles_history"]) < \
                        history_area(cls.shots["game_three_bubbles"]) - 10:
                    break
            host.key("F6")
            time.sleep(1.0)
            shot("game_panel_first_side")
            # Ctrl counts when it is down as the window handles F6.
            host.display.xdo("keydown", "ctrl")
            time.sleep(0.3)
            host.key("F6")
            time.sleep(0.5)
            host.display.xdo("keyup", "ctrl")
            time.sleep(1.0)
            shot("game_panel_other_side")

        cls.rc = e2elib.run_session(cls.players, FRAMES, during=during, seed=700)

    def test_all_shots_taken(self):
        for name in ("game_three_bubbles", "game_bubbles_history", "game_panel_first_side",
                     "game_panel_other_side"):
            self.assertTrue(os.path.exists(self.shots.get(name, "")), name)
        self.assertEqual([l for l in self.players[0].chat()], LINES)

    def test_history_window_shows_when_toggled(self):
        before = history_area(self.shots["game_three_bubbles"])
        after = history_area(self.shots["game_bubbles_history"])
        self.assertLess(after, before - 10, "no history backdrop after F8")

    def test_panel_moves_to_the_other_side(self):
        a, b = self.shots["game_panel_first_side"], self.shots["game_panel_other_side"]
        # The game's picture starts 3 pixels in (no window frame on Xvfb).
        left_a, left_b = strip_brightness(a, 3, 123), strip_brightness(b, 3, 123)
        right_a, right_b = strip_brightness(a, 683, 803), strip_brightness(b, 683, 803)
        # The panel's dark backdrop darkens the strip it covers.
        self.assertNotAlmostEqual(left_a - left_b, 0, delta=3)
        self.assertNotAlmostEqual(right_a - right_b, 0, delta=3)
        self.assertLess((left_a - left_b) * (right_a - right_b), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
