#!/usr/bin/env python3
"""What a player downloads, used as the guide says. scripts/package writes
the archive afresh; its files and SHA256SUMS.txt must agree, and every
program must carry VERSION. The archive is unpacked into a bare folder, and
each of two PCs gets a game folder with a copy of the stand-in game and the
known earlier build of marrowlantern.exe. Following the guide, each copies
the archive's game/ files in, runs updater.exe (the earlier build becomes
version 1.10) and mlo_patch.exe (marrowlantern_online.exe is written), and
then plays an online session from those files: the stand-in game, which
loads mlo.dll by name as the online copy of the real game does, runs the
archive's mlo.dll. The two frame logs agree, both PCs record a replay of
the frames played, and the launcher shows every control the guide names.
The launcher's picture stays in e2e/shots/ for a look beside the guide."""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import unittest
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402
import guide_texts  # noqa: E402
from test_guide import load_package_script  # noqa: E402

PORT = e2elib.pick_port(27500)
FRAMES = 300
ROOT = os.path.abspath("e2e")
SOURCE = guide_texts.SOURCE
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")

# The known earlier build as the updater knows it: its CRC-32, the version
# text whose sixth character it changes, and the size mlo_patch needs at
# least (its last patch place and the inserted bytes).
EARLIER_CRC = 0x1E7EDD98
VERSION_AT = 0x259665
PATCH_MINIMUM = 0x2B36C4
DONE = "marrowlantern_online.exe \u3092\u4f5c\u6210\u3057\u307e\u3057\u305f\u3002"  # を作成しました。

# The launcher's controls that the guide's steps name.
CONTROLS = ["\u30db\u30b9\u30c8", "\u30af\u30e9\u30a4\u30a2\u30f3\u30c8", "\u30a2\u30c9\u30ec\u30b9",
            "\u30dd\u30fc\u30c8", "\u52df\u96c6\u4eba\u6570", "1\u4eba", "2\u4eba", "\u63a5\u7d9a",
            "\u5207\u65ad", "\u30b2\u30fc\u30e0\u958b\u59cb", "\u89b3\u6226"]


def forge_crc(data, target):
    """data followed by four bytes that give it the CRC-32 `target`."""
    table = []
    for i in range(256):
        r = i
        for _ in range(8):
            r = (r >> 1) ^ 0xEDB88320 if r & 1 else r >> 1
        table.append(r)
    want = target ^ 0xFFFFFFFF
    for _ in range(4):
        i = next(i for i in range(256) if table[i] >> 24 == want >> 24)
        want = ((want ^ table[i]) << 8 | i) & 0xFFFFFFFF
    register = zlib.crc32(data) ^ 0xFFFFFFFF
    return data + (want ^ register).to_bytes(4, "little")


def earlier_build():
    data = bytearray(random.Random(5).randbytes(PATCH_MINIMUM + 4000))
    data[VERSION_AT:VERSION_AT + 8] = b"ver1.00\0"
    out = forge_crc(bytes(data), EARLIER_CRC)
    assert zlib.crc32(out) == EARLIER_CRC
    return out


def run_console(program, folder):
    """A console program of the game folder run there under Wine, as a
    double click does; (exit code, output)."""
    env = dict(os.environ, MLO_RUN_TIMEOUT="120")
    env.pop("DISPLAY", None)
    with open(os.devnull, "rb") as nothing:
        r = subprocess.run([WINE_RUN, os.path.join(folder, program)], cwd=folder, stdin=nothing,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=200)
    return r.returncode, r.stdout


class PlayersPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ROOT, ignore_errors=True)
        os.makedirs(ROOT)
        cls.package = load_package_script()
        cls.version = cls.package.read_version()
        out = os.path.join(ROOT, "package")
        r = subprocess.run([os.path.join(SOURCE, "scripts", "package"), "--out", out],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        print(r.stdout.decode(errors="replace"))
        assert r.returncode == 0, "scripts/package failed"
        cls.archive = os.path.join(out, "MarrowlanternOnline-%s.zip" % cls.version)
        cls.top = "MarrowlanternOnline-%s" % cls.version
        bare = os.path.join(ROOT, "download")
        with zipfile.ZipFile(cls.archive) as z:
            cls.names = z.namelist()
            z.extractall(bare)
        cls.unpacked = os.path.join(bare, cls.top)
        cls.sums = {}
        with open(os.path.join(cls.unpacked, "SHA256SUMS.txt"), "rb") as f:
            for line in f.read().decode("ascii").split("\r\n"):
                if line:
                    digest, name = line.split("  ", 1)
                    cls.sums[name] = digest
        cls.setup = {}
        cls.rc = {}
        cls.players = []
        cls.launcher_controls = []
        cls.launcher_window = []
        cls.play()

    @classmethod
    def prepare_game_folder(cls, player):
        """The guide's set-up in a PC's game folder: the game/ files copied
        in beside the game, then updater.exe, then mlo_patch.exe."""
        game_files = os.path.join(cls.unpacked, "game")
        for name in os.listdir(game_files):
            shutil.copy2(os.path.join(game_files, name), player.workdir)
        earlier = earlier_build()
        with open(player.path("marrowlantern.exe"), "wb") as f:
            f.write(earlier)
        updater = run_console("updater.exe", player.workdir)
        with open(player.path("marrowlantern.exe"), "rb") as f:
            updated = f.read()
        patcher = run_console("mlo_patch.exe", player.workdir)
        online = player.path("marrowlantern_online.exe")
        cls.setup[player.name] = {
            "updater": updater, "patcher": patcher, "earlier": earlier, "updated": updated,
            "online_size": os.path.getsize(online) if os.path.exists(online) else None,
        }

    @classmethod
    def play(cls):
        # Each PC's game folder starts with the stand-in game alone.
        stand_in = os.path.join(ROOT, "stand-in")
        os.makedirs(stand_in)
        shutil.copy2(os.path.join(e2elib.BIN, "testhost.exe"), stand_in)
        shutil.copy2(os.path.join(cls.unpacked, "game", "mlo.dll"), stand_in)
        cls.players = [
            Player(ROOT, "host", PORT, host=True, recruit=1, play_frames=FRAMES,
                   bin_dir=stand_in),
            Player(ROOT, "client", PORT, host=False, play_frames=FRAMES, bin_dir=stand_in),
        ]
        for p in cls.players:
            os.remove(p.path("mlo.dll"))
            cls.prepare_game_folder(p)
        host = cls.players[0]
        try:
            e2elib.start_session(cls.players)
            host.screenshot(os.path.join(ROOT, "shots", "launcher_host_one_joined.png"))
            cls.players[1].screenshot(os.path.join(ROOT, "shots", "launcher_client_joined.png"))
            cls.launcher_controls = host.controls(e2elib.LAUNCHER_CLASS) or []
            cls.launcher_window = host.wait_window(e2elib.LAUNCHER_CLASS, timeout=10)
            e2elib.press_start(host)
            for p in cls.players:
                p.focus_game()
            for i, p in enumerate(cls.players):
                p.start_keys(seed=300 + i)
            for p in cls.players:
                p.wait_frame(FRAMES, 150)
            for p in cls.players:
                p.stop_keys()
            for p in cls.players:
                cls.rc[p.name] = p.wait_exit(90)
        finally:
            for p in cls.players:
                p.close()

    def test_archive_holds_exactly_the_players_files(self):
        licences = [name for _, name in self.package.licence_files()]
        expected = ["game/mlo.dll", "game/mlo_patch.exe", "game/updater.exe",
                    "tools/mlo_netcheck.exe", "tools/turnserver.conf", "players-guide-ja.txt",
                    "SHA256SUMS.txt"] + licences
        self.assertIn("LICENSE.txt", licences)
        self.assertEqual(sorted(self.names), sorted("%s/%s" % (self.top, n) for n in expected))
        # Every library under third_party/ has licence texts, and they ship.
        shipped = {os.path.realpath(path) for path, _ in self.package.licence_files()}
        for lib, paths in self.package.third_party_licences().items():
            self.assertTrue(paths, lib)
            for path in paths:
                self.assertIn(os.path.realpath(path), shipped, lib)
                with open(path, "rb") as f:
                    text = self.package.windows_text(f.read())
                name = "licenses/%s-%s.txt" % (lib, os.path.splitext(os.path.basename(path))[0])
                with open(os.path.join(self.unpacked, name), "rb") as f:
                    self.assertEqual(f.read(), text, name)

    def test_checksums_list_matches_every_file(self):
        files = {}
        for folder, _, names in os.walk(self.unpacked):
            for n in names:
                rel = os.path.relpath(os.path.join(folder, n), self.unpacked).replace(os.sep, "/")
                with open(os.path.join(folder, n), "rb") as f:
                    files[rel] = hashlib.sha256(f.read()).hexdigest()
        del files["SHA256SUMS.txt"]
        self.assertEqual(self.sums, files)
        # And the files the session ran are the archive's.
        for p in self.players:
            for name in ("mlo.dll", "mlo_patch.exe", "updater.exe"):
                with open(p.path(name), "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                                     self.sums["game/" + name], (p.name, name))

    def test_programs_carry_the_version(self):
        for exe, folder in self.package.DELIVERABLES:
            path = os.path.join(self.unpacked, folder, exe)
            self.assertEqual(self.package.file_version(path), self.version, exe)
            with open(path, "rb") as f:
                data = f.read()
            # No debugging sections left in what players get.
            self.assertNotIn(b".debug_info", data, exe)

    def test_guide_is_japanese_text_notepad_opens(self):
        with open(os.path.join(self.unpacked, "players-guide-ja.txt"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "UTF-8 with a byte-order mark")
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "CR LF line ends only")
        text = data[3:].decode("utf-8")
        self.assertIn("\u30d0\u30fc\u30b8\u30e7\u30f3 " + self.version, text)

    def test_updater_and_patcher_prepare_the_game(self):
        for name, s in self.setup.items():
            code, out = s["updater"]
            self.assertEqual((code, out), (0, b""), name)
            expected = bytearray(s["earlier"])
            expected[VERSION_AT + 5] = ord("1")
            self.assertEqual(s["updated"], bytes(expected), "%s: ver1.10 now" % name)
            code, out = s["patcher"]
            self.assertEqual(code, 0, name)
            self.assertIn(DONE, out.decode("cp932", errors="replace"), name)
            self.assertEqual(s["online_size"], len(s["updated"]), name)

    def test_session_from_the_unpacked_files_plays_and_agrees(self):
        for p in self.players:
            self.assertEqual(self.rc.get(p.name), 0, p.name)
            self.assertIn("extension mlo.dll loaded", [e.strip() for e in p.events()], p.name)
            end = [e for e in p.events() if e.startswith("game ends")]
            self.assertEqual(len(end), 1, p.name)
            self.assertIn("faults place=0 slot=0 object=0", end[0])
        logs = [p.frames() for p in self.players]
        for p, log in zip(self.players, logs):
            self.assertGreaterEqual(len(log), FRAMES, p.name)
        self.assertIsNone(e2elib.first_difference(logs, FRAMES))

    def test_each_pc_records_the_replay(self):
        played = [tuple(int(v, 16) for v in l.split()[1:4])
                  for l in self.players[0].frames()[:FRAMES]]
        for p in self.players:
            replays = p.replays()
            self.assertEqual(len(replays), 1, p.name)
            _, frames, _ = e2elib.read_replay(replays[0])
            self.assertEqual(frames, played, p.name)

    def test_launcher_shows_every_control_and_the_title_the_guide_names(self):
        quotes = set(guide_texts.guide_quotes())
        texts = {c["text"] for c in self.launcher_controls}
        for name in CONTROLS:
            self.assertIn(name, quotes)
            self.assertIn(name, texts)
        titles = [q for q in quotes if q.startswith(e2elib.PRODUCT + " version ")]
        self.assertEqual(len(titles), 1)
        self.assertIn(titles[0], "\n".join(self.launcher_window))


if __name__ == "__main__":
    unittest.main(verbosity=2)
