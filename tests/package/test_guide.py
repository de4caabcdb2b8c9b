#!/usr/bin/env python3
"""The players' guide (docs/players-guide.txt) against the system: every
text it quotes in 「」 is one the player sees, every mlo.ini key the DLL
reads is in its settings chapter with a default (and no key the DLL does not
read), every file of the package is named with its folder, and the version
comes from VERSION when packing."""
import importlib.machinery
import importlib.util
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guide_texts  # noqa: E402

DEFAULT_MARK = "\u521d\u671f\u5024"  # 初期値


def load_package_script():
    path = os.path.join(guide_texts.SOURCE, "scripts", "package")
    loader = importlib.machinery.SourceFileLoader("mlo_package", path)
    spec = importlib.util.spec_from_loader("mlo_package", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class PlayersGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = guide_texts.guide_text()
        cls.lines = guide_texts.text_lines(guide_texts.product_texts())

    def test_every_quoted_text_is_one_the_player_sees(self):
        quotes = guide_texts.guide_quotes(self.text)
        self.assertGreater(len(quotes), 30)
        missing = sorted(q for q in quotes if not guide_texts.quote_found(q, self.lines))
        self.assertEqual(missing, [], "quoted in the guide, but no such text in the system")

    def test_quote_matching_tells_a_changed_text(self):
        found = lambda q: guide_texts.quote_found(q, self.lines)  # noqa: E731
        cases = [
            ("\u30db\u30b9\u30c8", True),  # ホスト
            # 参加を受け付けました。（203.0.113.7）（2/3）
            ("\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f\u3002"
             "\uff08203.0.113.7\uff09\uff082/3\uff09", True),
            # the same line with a count of three numbers (the address is
            # the line's argument: IPv4 or IPv6 text)
            ("\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f\u3002"
             "\uff08203.0.113.7\uff09\uff082/3/4\uff09", False),
            # 参加を受け付けました。（2400:4050:a:b::7）（2/3）
            ("\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f\u3002"
             "\uff082400:4050:a:b::7\uff09\uff082/3\uff09", True),
            # 参加を受け付けました (no full stop)
            ("\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f", True),
            # 参加を受付ました。
            ("\u53c2\u52a0\u3092\u53d7\u4ed8\u307e\u3057\u305f\u3002", False),
            # ゲームスタート
            ("\u30b2\u30fc\u30e0\u30b9\u30bf\u30fc\u30c8", False),
        ]
        for quote, expected in cases:
            self.assertEqual(found(quote), expected, quote)

    def test_settings_chapter_has_every_key_with_its_default(self):
        in_guide = guide_texts.guide_settings(self.text)
        read = guide_texts.settings_keys()
        # The quick messages 0-9, A-Z are one line of their own.
        quick = {k for k in read if k[0] == "IM" and re.fullmatch("[0-9A-Z]", k[1])}
        self.assertIn("0\uff5e9\u3001A\uff5eZ", self.text[self.text.index("[IM]"):])
        self.assertEqual(sorted(read - quick - set(in_guide)), [], "keys missing in the guide")
        self.assertEqual(sorted(set(in_guide) - read), [],
                         "keys in the guide that the DLL does not read")
        # Each key's line, or the one after it, states the default; File is
        # the launcher's own.
        text_lines = self.text.split("\n")
        for key, line in in_guide.items():
            if key == ("Replay", "File"):
                continue
            at = text_lines.index(line)
            self.assertIn(DEFAULT_MARK, "".join(text_lines[at:at + 3]), key)

    def test_every_packaged_file_is_named_with_its_folder(self):
        package = load_package_script()
        names = ["%s\\%s" % (folder, exe) for exe, folder in package.DELIVERABLES]
        names += [package.GUIDE_NAME, package.RELAY_CONF_NAME.replace("/", "\\"), "LICENSE.txt", package.SUMS_NAME,
                  "licenses\\"]
        for name in names:
            self.assertIn(name, self.text)

    def test_the_version_is_filled_in_when_packing(self):
        package = load_package_script()
        self.assertEqual(self.text.count(package.VERSION_TOKEN), 1)
        version = package.read_version()
        data = package.guide_bytes(version)
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        shown = data[3:].decode("utf-8")
        self.assertIn("\u30d0\u30fc\u30b8\u30e7\u30f3 " + version, shown)  # バージョン 1.2.3
        self.assertNotIn(package.VERSION_TOKEN, shown)


if __name__ == "__main__":
    unittest.main(verbosity=2)
