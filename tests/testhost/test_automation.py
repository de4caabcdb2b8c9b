#!/usr/bin/env python3
"""mlo_automate and xdotool against a window of known controls, as the
end-to-end tests use them on the launcher and the game: find the window,
list its controls, type and paste into an edit box, see a disabled button
refuse a click, open a message box, read its caption, text and buttons and
answer it, drop a file on the window and close it."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["MLO_SOURCE"], "testhost", "scripts"))
import thdrive  # noqa: E402

TITLE = "AutomateFixture"
BIN = os.environ["MLO_BIN"]


class Automation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = os.path.abspath("fixture")
        os.makedirs(cls.workdir, exist_ok=True)
        cls.log = os.path.join(cls.workdir, "fixture.log")
        if os.path.exists(cls.log):
            os.remove(cls.log)
        cls.display = thdrive.Display()
        cls.prefix = thdrive.Prefix()
        cls.app = thdrive.Game(cls.display, cls.workdir, exe=os.path.join(BIN, "automate_fixture.exe"),
                               prefix=cls.prefix, timeout=150)
        cls.window = cls.display.wait_window(TITLE, timeout=90)

    @classmethod
    def tearDownClass(cls):
        cls.app.kill()
        cls.prefix.close()
        cls.display.close()

    def auto(self, *args):
        return thdrive.automate(self.display, self.prefix, *args)

    def records(self):
        with open(self.log, encoding="utf-8") as f:
            return [l.rstrip("\n") for l in f]

    def wait_record(self, predicate, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.log) and any(predicate(r) for r in self.records()):
                return True
            time.sleep(0.1)
        return False

    def controls(self):
        rc, lines = self.auto("controls", "--title", TITLE)
        self.assertEqual(rc, 0, lines)
        return [l.split("\t") for l in lines]

    def test_1_window_and_controls_are_found_by_title(self):
        rc, lines = self.auto("wait", "--title", "\u81ea\u52d5", "--timeout", "5000")
        self.assertEqual(rc, 0, lines)
        self.assertIn("AutomateFixtureWindow", lines[0])
        texts = [c[2] for c in self.controls()]
        self.assertIn("\u958b\u59cb(&S)", texts)
        self.assertIn("\u7121\u52b9", texts)
        rc, lines = self.auto("wait", "--title", "NoSuchWindow", "--timeout", "300")
        self.assertEqual(rc, 1)

    def test_2_typing_and_pasting_into_the_edit_box(self):
        edit = next(c for c in self.controls() if c[1] == "Edit")
        l, t, r, b = (int(v) for v in edit[4].split(","))
        self.display.xdo("mousemove", (l + r) // 2, (t + b) // 2, "click", "1")
        time.sleep(0.3)
        self.display.xdo("type", "--delay", "30", "abc")
        self.assertTrue(self.wait_record(lambda r: r == "edit abc"), self.records())
        thdrive.paste(self.display, self.prefix, "127.0.0.1:26100")
        self.assertTrue(self.wait_record(lambda r: r == "edit abc127.0.0.1:26100"), self.records())
        rc, lines = self.auto("get-text", "--title", TITLE, "--id", "103")
        self.assertEqual((rc, lines), (0, ["abc127.0.0.1:26100"]))

    def test_3_disabled_button_refuses_the_click(self):
        rc, lines = self.auto("click", "--title", TITLE, "--text", "\u7121\u52b9")
        self.assertEqual(rc, 3, lines)
        time.sleep(0.5)
        self.assertNotIn("disabled button clicked", self.records())

    def test_4_message_box_is_read_and_answered(self):
        # a real mouse click on the button, then the box it opens
        thdrive.click_control(self.display, self.prefix, TITLE, text="\u958b\u59cb(S)")
        box = thdrive.message_box(self.display, self.prefix, "\u78ba\u8a8d")
        self.assertIsNotNone(box)
        self.assertEqual(box[1], "\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3059\u304b\uff1f")
        self.assertEqual(thdrive.answer_message_box(self.display, self.prefix, 7, "\u78ba\u8a8d"),
                         ("\u78ba\u8a8d", box[1]))
        self.assertTrue(self.wait_record(lambda r: r == "answer no"), self.records())
        # the helper's own click, answered Yes
        rc, lines = self.auto("click", "--title", TITLE, "--text", "\u958b\u59cb(&S)")
        self.assertEqual(rc, 0, lines)
        rc, lines = self.auto("msgbox", "--title", "\u78ba\u8a8d")
        self.assertEqual(rc, 0, lines)
        self.assertIn("caption\t\u78ba\u8a8d", lines)
        self.assertIn("text\t\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3059\u304b\uff1f", lines)
        ids = [l.split("\t")[1] for l in lines if l.startswith("button\t")]
        self.assertEqual(sorted(ids), ["6", "7"], lines)  # IDYES, IDNO
        rc, lines = self.auto("answer", "--title", "\u78ba\u8a8d", "--id", "6")
        self.assertEqual(rc, 0, lines)
        self.assertTrue(self.wait_record(lambda r: r == "answer yes"), self.records())

    def test_5_dropped_file_arrives_with_its_path(self):
        dropped = os.path.join(self.workdir, "game.rep")
        with open(dropped, "wb") as f:
            f.write(b"x")
        rc, lines = self.auto("drop", "--title", TITLE, dropped)
        self.assertEqual(rc, 0, lines)
        self.assertTrue(self.wait_record(lambda r: r.startswith("drop ") and r.endswith("game.rep")),
                        self.records())

    def test_6_close(self):
        rc, lines = self.auto("close", "--title", TITLE)
        self.assertEqual(rc, 0, lines)
        rc = self.app.wait(30)
        self.assertIn("close", self.records())
        self.assertIn(rc, (0, thdrive.KILLED_AT_EXIT))


if __name__ == "__main__":
    unittest.main(verbosity=2)
