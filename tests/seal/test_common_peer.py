#!/usr/bin/env python3
"""Sessions of mlo_netcheck with a peer built to the common protocol alone
(tests/support/common_peer.py): the host and one client of this system, the
other client that peer, all on 127.0.0.1, each playing the same frames; the
three digests must be the same. UDP ports 24200-24219."""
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


class CommonPeer(unittest.TestCase):
    def test_plays_beside_two_of_ours(self):
        port = 24200
        host = netcheck("host", port, 3, "--start-after", 8, "--frames", FRAMES, "--watchers", 0)
        time.sleep(1)
        client = netcheck("join", "127.0.0.1", port, "--frames", FRAMES)
        time.sleep(1)
        peer = common_peer(port)
        outputs = [p.finish(LIMIT_S + 30) for p in (peer, client, host)]
        digests = [p.lines("DIGEST") for p in (host, client, peer)]
        self.assertTrue(all(len(d) == 1 for d in digests), "\n----\n".join(outputs))
        self.assertEqual(len({d[0] for d in digests}), 1, digests)
        self.assertIn("SLOT 2", peer.output)
        self.assertIn("LEFT", peer.output)
        self.assertEqual((host.code, client.code, peer.code), (0, 0, 0), "\n----\n".join(outputs))


if __name__ == "__main__":
    unittest.main()
