#!/usr/bin/env python3
"""Sessions of mlo_netcheck (this system's network code without the game)
on 127.0.0.1: three PCs and a watcher with a room password, sealed; wrong
and missing passwords refused for players and watchers; and a peer built
to the common protocol alone (tests/support/common_peer.py), served plain
beside two sealed PCs in a room without a password and refused by a room
with one. Every PC that plays prints the same digest of the frames played;
no output ever holds the password. UDP ports 24200-24219."""
import os
import subprocess
import sys
import threading
import time
import unittest

SOURCE = os.environ.get("MLO_SOURCE") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BIN = os.environ.get("MLO_BIN", os.path.join(SOURCE, "build", "bin"))
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")
PEER = os.path.join(SOURCE, "tests", "support", "common_peer.py")
FRAMES = 300
LIMIT_S = 150


class Program:
    """One program run to its end in a thread of its own, its output kept."""

    def __init__(self, command, env=None):
        self.output = ""
        self.code = None
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=env)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        data = self.process.stdout.read()
        self.output = data.decode("utf-8", "replace")
        self.code = self.process.wait()

    def finish(self, limit_s):
        self.thread.join(limit_s)
        if self.thread.is_alive():
            self.process.kill()
            self.thread.join(10)
        return self.output

    def lines(self, prefix):
        return [line for line in self.output.splitlines() if line.startswith(prefix)]


def netcheck(*args):
    env = dict(os.environ, MLO_RUN_TIMEOUT=str(LIMIT_S))
    return Program([WINE_RUN, os.path.join(BIN, "mlo_netcheck.exe")] + [str(a) for a in args], env)


def common_peer(port):
    return Program([sys.executable, PEER, "127.0.0.1", str(port), "--frames", str(FRAMES),
                    "--timeout", str(LIMIT_S - 30)])


PASSWORD = "yozakura-2027"


def seal_lines(program):
    """{player: 'sealed' or 'plain'} of the SEAL lines, with their drops."""
    found = {}
    for line in program.lines("SEAL "):
        parts = line.split()
        if parts[1] != "unsealed":
            found[parts[1]] = (parts[3], parts[4], parts[5])
    return found


def peer_address(program, player):
    """The peer=... of the first SEAL line for player."""
    for line in program.lines("SEAL " + player + " "):
        return line.split()[2][len("peer="):]
    return None


class SealedSessions(unittest.TestCase):
    def assert_no_password_anywhere(self, programs):
        for p in programs:
            self.assertNotIn(PASSWORD, p.output)
            self.assertNotIn(PASSWORD[:8], p.output)

    def assert_same_digest(self, programs, outputs):
        digests = [p.lines("DIGEST") for p in programs]
        self.assertTrue(all(len(d) == 1 for d in digests), "\n----\n".join(outputs))
        self.assertEqual(len({d[0] for d in digests}), 1, digests)

    def test_three_pcs_and_a_watcher_play_sealed_with_the_password(self):
        port = 24200
        host = netcheck("host", port, 3, "--start-after", 10, "--frames", FRAMES, "--password", PASSWORD)
        time.sleep(1)
        clients = [netcheck("join", "127.0.0.1", port, "--frames", FRAMES, "--password", PASSWORD)
                   for _ in range(2)]
        watcher = netcheck("watch", "127.0.0.1", port, "--frames", FRAMES, "--password", PASSWORD)
        programs = [host] + clients + [watcher]
        outputs = [p.finish(LIMIT_S + 30) for p in reversed(programs)]
        self.assert_same_digest(programs, outputs)
        self.assertEqual([p.code for p in programs], [0, 0, 0, 0], "\n----\n".join(outputs))
        # Every pair sealed, nothing dropped on the way.
        ok = ("sealed", "forged=0", "replayed=0")
        self.assertEqual(seal_lines(host), {"2P": ok, "3P": ok}, host.output)
        for c in clients:
            self.assertEqual(seal_lines(c), {"1P": ok}, c.output)
        self.assertNotIn("Unsealed", host.output + watcher.output)
        self.assert_no_password_anywhere(programs)

    def test_a_wrong_or_missing_password_is_refused_for_players_and_watchers(self):
        port = 24204
        host = netcheck("host", port, 3, "--start-after", 9, "--frames", 60, "--password", PASSWORD)
        time.sleep(1)
        right = netcheck("join", "127.0.0.1", port, "--frames", 60, "--password", PASSWORD)
        wrong = netcheck("join", "127.0.0.1", port, "--password", PASSWORD[:-1])
        missing = netcheck("join", "127.0.0.1", port)
        wrong_watcher = netcheck("watch", "127.0.0.1", port, "--password", PASSWORD.upper())
        missing_watcher = netcheck("watch", "127.0.0.1", port)
        programs = [host, right, wrong, missing, wrong_watcher, missing_watcher]
        outputs = [p.finish(LIMIT_S + 30) for p in reversed(programs)]
        joined = "\n----\n".join(outputs)
        self.assertIn("EVENT SealRefused reason=1", wrong.output, joined)
        self.assertIn("\u53c2\u52a0\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002"
                      "\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u9055\u3044\u307e\u3059\uff09",
                      wrong.output)  # 参加が拒否されました。（パスワードが違います）
        self.assertIn("EVENT SealRefused reason=2", missing.output, joined)
        self.assertIn("EVENT WatchSealRefused reason=1", wrong_watcher.output, joined)
        self.assertIn("EVENT WatchSealRefused reason=2", missing_watcher.output, joined)
        for refused in (wrong, missing):
            self.assertNotIn("JoinAccepted", refused.output)
            self.assertNotIn("PlayStarts", refused.output)
        for refused in (wrong_watcher, missing_watcher):
            self.assertNotIn("WatchAccepted", refused.output)
        # The host refused two players and two watchers, and played with
        # the one who knew the password.
        self.assertEqual(len(host.lines("EVENT SealRefused")), 2, host.output)
        self.assertEqual(len(host.lines("EVENT WatcherSealRefused")), 2, host.output)
        self.assertEqual(len(host.lines("EVENT PeerJoined")), 1, host.output)
        self.assertNotIn("WatcherJoined", host.output)
        self.assert_same_digest([host, right], outputs)
        self.assert_no_password_anywhere(programs)

    def test_a_common_peer_plays_plain_beside_two_sealed_pcs(self):
        port = 24208
        host = netcheck("host", port, 3, "--start-after", 8, "--frames", FRAMES, "--watchers", 0)
        time.sleep(1)
        client = netcheck("join", "127.0.0.1", port, "--frames", FRAMES)
        time.sleep(1)
        peer = common_peer(port)
        outputs = [p.finish(LIMIT_S + 30) for p in (peer, client, host)]
        self.assert_same_digest([host, client, peer], outputs)
        self.assertIn("SLOT 2", peer.output)
        self.assertIn("LEFT", peer.output)
        self.assertEqual((host.code, client.code, peer.code), (0, 0, 0), "\n----\n".join(outputs))
        ok = ("sealed", "forged=0", "replayed=0")
        self.assertEqual(seal_lines(host), {"2P": ok, "3P": ("plain", "forged=0", "replayed=0")},
                         host.output)
        self.assertEqual(seal_lines(client), {"1P": ok}, client.output)
        # The host says so in one line, for that peer alone; the client
        # says nothing of the kind about its sealed host.
        self.assertEqual(host.lines("SEAL unsealed"), ["SEAL unsealed peer=" + peer_address(host, "3P")],
                         host.output)
        self.assertIn("\u53c2\u52a0\u8005\uff08127.0.0.1\uff09\u3068\u306e\u901a\u4fe1\u306f"
                      "\u4fdd\u8b77\u3055\u308c\u307e\u305b\u3093\u3002", host.output)  # 参加者（127.0.0.1）との通信は保護されません。
        self.assertEqual(client.lines("SEAL unsealed"), [], client.output)

    def test_a_password_room_refuses_a_common_peer(self):
        port = 24212
        host = netcheck("host", port, 3, "--start-after", 8, "--frames", 60, "--watchers", 0,
                        "--password", PASSWORD)
        time.sleep(1)
        client = netcheck("join", "127.0.0.1", port, "--frames", 60, "--password", PASSWORD)
        time.sleep(1)
        peer = common_peer(port)
        outputs = [p.finish(LIMIT_S + 30) for p in (peer, client, host)]
        joined = "\n----\n".join(outputs)
        self.assertIn("FAILED refused, reason 1", peer.output, joined)
        self.assertIn("EVENT SealRefused peerAddress=127.0.0.1 reason=3", host.output, joined)
        self.assert_same_digest([host, client], outputs)
        self.assertEqual(len(host.lines("EVENT PeerJoined")), 1, host.output)


if __name__ == "__main__":
    unittest.main()
