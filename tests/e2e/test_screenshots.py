#!/usr/bin/env python3
"""Screenshots kept as artifacts (testrun/E2eScreenshots/e2e/shots): the
launcher of a host with two participants; the host's game with the three
players' speech bubbles at their characters, the chat history window and
the input panel, on one side and then on the other. The picture checks find
each bubble above the character it belongs to, the history lines on the rows
the layout gives them, and the panel's label and columns where they belong;
the pictures are for looking at too."""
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


FLOOR_Y, FLOOR_GREY = 520, 0x50  # the stand-in game's floor: grey from row 520
# The stand-in game's character colours (players 1..3); a character is 40
# pixels wide and stands 80 pixels high on the floor.
CHARACTER_COLOURS = [(0xE0, 0x40, 0x40), (0x40, 0xC0, 0x40), (0x40, 0x80, 0xFF)]
# History window: lines at (150 - 2, 152 + 19 k), 16 of them, newest first.
HISTORY_X, HISTORY_Y, HISTORY_STEP = 148, 152, 19
# Input panel: text from x 664 (right side) or 16 (left), label on the row at
# y 6, entries from the third row; a row is 12 pixels, a narrow character 6.
PANEL_TEXT_X = {"right": 664, "left": 16}
PANEL_TOP, ROW = 6, 12
# The rows where the panel's blank places are looked at: above the bubbles
# of characters on the floor (those start at about y 368).
ABOVE_BUBBLES = 360


class Picture:
    """A screenshot read in the game's own coordinates: the game's picture
    lies somewhere on the screen (a few pixels in, below whatever the display
    puts above it); the floor's first grey row and column place it."""

    def __init__(self, png):
        self.w, self.h, self.px = thdrive.read_pixels(png)
        self.ox = self.oy = 0
        # The floor is 80 rows of grey: the first row that starts a run of
        # 40 such rows, where nothing stands in front of it.
        floor = self.first_run(lambda y: self.rgb(self.w // 3, y), range(self.h), 40)
        if floor is None:
            raise AssertionError("no floor in %s" % png)
        # Left of the picture the screen is black; the floor (darkened where
        # the panel's strip lies over it) starts at the picture's first column.
        left = next((x for x in range(self.w) if max(self.rgb(x, floor + 40)) > 20), None)
        if left is None:
            raise AssertionError("no floor's left end in %s" % png)
        self.oy, self.ox = floor - FLOOR_Y, left

    @staticmethod
    def first_run(pixel, positions, length):
        start, run = None, 0
        for p in positions:
            if all(abs(c - FLOOR_GREY) <= 6 for c in pixel(p)):
                start = p if run == 0 else start
                run += 1
                if run >= length:
                    return start
            else:
                run = 0
        return None

    def rgb(self, x, y):
        i = (y * self.w + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]

    def count(self, x0, x1, y0, y1, test):
        """Pixels of the game's picture (game coordinates) in [x0, x1) x
        [y0, y1) for which test(r, g, b) holds, and how many were looked at."""
        n = hits = 0
        for y in range(max(0, y0 + self.oy), min(self.h, y1 + self.oy)):
            for x in range(max(0, x0 + self.ox), min(self.w, x1 + self.ox)):
                n += 1
                hits += 1 if test(*self.rgb(x, y)) else 0
        return hits, n

    def find(self, colour, y0, y1, tolerance=8):
        """Bounding box (x0, y0, x1, y1) in game coordinates of the pixels of
        a colour in rows y0..y1, or None."""
        box = None
        for y in range(y0 + self.oy, min(self.h, y1 + self.oy)):
            for x in range(self.ox, min(self.w, 800 + self.ox)):
                r, g, b = self.rgb(x, y)
                if (abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance
                        and abs(b - colour[2]) <= tolerance):
                    gx, gy = x - self.ox, y - self.oy
                    box = (gx, gy, gx, gy) if box is None else (
                        min(box[0], gx), min(box[1], gy), max(box[2], gx), max(box[3], gy))
        return box


def white(r, g, b):
    return r > 200 and g > 200 and b > 200


def text(r, g, b):
    """A pixel of the overlay's small white text (drawn smoothed, so its
    strokes are grey rather than white) over the dark backdrops; the game's
    coloured health bars behind a backdrop are not grey."""
    return max(r, g, b) > 120 and max(r, g, b) - min(r, g, b) < 50


def light(r, g, b):
    return max(r, g, b) > 110 and max(r, g, b) - min(r, g, b) < 30


def has_blob(pic, x0, x1, y0, y1, size=6):
    """Whether a solid light square of size x size lies in the area: a bubble
    (white, or grey behind a backdrop), never the overlay's thin text."""
    for y in range(y0, y1 - size + 1, 3):
        for x in range(x0, x1 - size + 1, 3):
            if pic.count(x, x + size, y, y + size, light)[0] == size * size:
                return True
    return False


def character(pic, slot):
    """(centre x, feet y) of a player's character from the bottom row of its
    colour, or None while it is hidden or white from a hit."""
    box = pic.find(CHARACTER_COLOURS[slot], 300, 600)
    if box is None or box[2] - box[0] < 38:
        return None
    return (box[0] + box[2]) // 2, box[3]


def characters_in_view(pic):
    return all(character(pic, s) is not None for s in range(3))


def history_rows_clear(pic):
    return not has_blob(pic, HISTORY_X, HISTORY_X + 500, HISTORY_Y + 3 * HISTORY_STEP,
                        HISTORY_Y + 10 * HISTORY_STEP)


def panel_zones_clear(pic, side):
    entries = PANEL_TOP + 2 * ROW
    return not any(has_blob(pic, x - 30, x + 48, entries, ABOVE_BUBBLES)
                   for x in (PANEL_TEXT_X["left"], PANEL_TEXT_X["right"]))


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

        def retake(name, ready, tries=12):
            for _ in range(tries):
                shot(name)
                if ready(Picture(cls.shots[name])):
                    return
                time.sleep(0.3)

        def during(ps):
            host = ps[0]
            host.wait_frame(150, 90)
            for i, p in enumerate(ps):
                p.display.focus(p.game_window)
                p.key("1")
                e2elib.wait_until(lambda: len(host.chat()) >= i + 1, 30, "line %d" % (i + 1))
            time.sleep(0.5)
            # The characters move and jump all the while: a picture is taken
            # again (bounded) until it shows what its checks need in view.
            retake("game_three_bubbles", characters_in_view)
            host.key("F8")
            # The history window's backdrop darkens the picture above the
            # characters; wait (bounded) until a frame shows it.
            for _ in range(10):
                time.sleep(0.5)
                shot("game_bubbles_history")
                if history_area(cls.shots["game_bubbles_history"]) < \
                        history_area(cls.shots["game_three_bubbles"]) - 10:
                    break
            retake("game_bubbles_history", history_rows_clear)
            host.key("F6")
            time.sleep(1.0)
            retake("game_panel_first_side", lambda pic: panel_zones_clear(pic, "right"))
            # Ctrl counts when it is down as the window handles F6.
            host.display.xdo("keydown", "ctrl")
            time.sleep(0.3)
            host.key("F6")
            time.sleep(0.5)
            host.display.xdo("keyup", "ctrl")
            time.sleep(1.0)
            shot("game_panel_other_side")
            retake("game_panel_other_side", lambda pic: panel_zones_clear(pic, "left"))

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

    def test_each_bubble_stands_above_its_character(self):
        # A bubble points at its tracked character: the anchor is 65 pixels
        # above the feet and the tail's tip 38 above that, so the bubble's
        # body spans about 108 to 152 pixels above the feet, centred on the
        # character (wider than 40 pixels for these lines).
        pic = Picture(self.shots["game_three_bubbles"])
        for slot in range(3):
            found = character(pic, slot)
            self.assertIsNotNone(found, "player %d's character not in view" % (slot + 1))
            cx, feet = found
            hits, n = pic.count(cx - 20, cx + 20, feet - 140, feet - 118, white)
            self.assertGreater(hits, n * 0.6, "no bubble above player %d at x %d (feet at y %d): "
                               "%d of %d pixels white" % (slot + 1, cx, feet, hits, n))
        # None parked at the fixed places along the bottom (bubble mode 2's).
        for x in (16, 340, 680):
            hits, n = pic.count(x, x + 100, 550, 585, white)
            self.assertLess(hits, n * 0.5, "a bubble parked at the bottom near x %d" % x)

    def test_history_lines_stand_on_their_rows(self):
        pic = Picture(self.shots["game_bubbles_history"])
        longest = max(len(line) for line in LINES) + 4  # "[n] " before each
        for k in range(3):
            y = HISTORY_Y + HISTORY_STEP * k
            hits, _ = pic.count(HISTORY_X, HISTORY_X + 6 * longest, y, y + 14, text)
            self.assertGreater(hits, 25, "history line %d (row at y %d) missing" % (k, y))
            hits, _ = pic.count(HISTORY_X, HISTORY_X + 16, y, y + 14, text)
            self.assertGreater(hits, 3, "history line %d does not start at x %d" % (k, HISTORY_X))
            hits, _ = pic.count(HISTORY_X + 6 * longest + 6, HISTORY_X + 500, y, y + 14, text)
            self.assertEqual(hits, 0, "history line %d runs past its text" % k)
            # The 19-pixel step leaves the last rows of each 19 free of the
            # 12-pixel text.
            hits, _ = pic.count(HISTORY_X, HISTORY_X + 6 * longest, y + 15, y + 19, text)
            self.assertEqual(hits, 0, "history line %d is not on its row" % k)
        for k in range(3, 10):  # the picture was taken with no bubble there
            y = HISTORY_Y + HISTORY_STEP * k
            hits, _ = pic.count(HISTORY_X, HISTORY_X + 500, y, y + 19, text)
            self.assertEqual(hits, 0, "history row %d should be empty" % k)

    def check_panel(self, png, side):
        pic = Picture(png)
        tx = PANEL_TEXT_X[side]
        other = PANEL_TEXT_X["left" if side == "right" else "right"]
        entries = PANEL_TOP + 2 * ROW
        last = entries + 47 * ROW
        # The label "1P" on the first row, in its two narrow columns.
        hits, _ = pic.count(tx, tx + 12, PANEL_TOP, PANEL_TOP + ROW, text)
        self.assertGreater(hits, 5, "%s: no player label at x %d" % (side, tx))
        hits, _ = pic.count(tx + 12, tx + 128, PANEL_TOP, PANEL_TOP + ROW, text)
        self.assertEqual(hits, 0, "%s: more than the label on its row" % side)
        # "%3d " then eight full-width symbol columns: frame counts in the
        # first three narrow columns, a blank fourth, symbols after it; the
        # newest entry on the last row.
        counts, _ = pic.count(tx, tx + 18, entries, last, text)
        self.assertGreater(counts, 40, "%s: no frame counts at x %d" % (side, tx))
        hits, _ = pic.count(tx, tx + 18, last - ROW, last, text)
        self.assertGreater(hits, 3, "%s: no newest entry on the last row" % side)
        symbols, _ = pic.count(tx + 24, tx + 24 + 8 * 12, entries, last, text)
        self.assertGreater(symbols, 20, "%s: no button symbols" % side)
        # Where the panel draws no text (the picture was taken with no bubble
        # in these places: behind the strip a bubble is the text's grey).
        for what, x0, x1 in (("the blank fourth column", tx + 19, tx + 23),
                             ("left of the columns", tx - 8, tx - 1),
                             ("right of the columns", tx + 24 + 8 * 12 + 2, tx + 128),
                             ("the counts' place on the other side", other, other + 18)):
            hits, _ = pic.count(x0, x1, entries, ABOVE_BUBBLES, text)
            self.assertEqual(hits, 0, "%s: text in %s" % (side, what))

    def test_panel_columns_where_the_layout_puts_them(self):
        self.check_panel(self.shots["game_panel_first_side"], "right")
        self.check_panel(self.shots["game_panel_other_side"], "left")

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
