#!/usr/bin/env python3
"""Session benchmark: the three-player session of the stand-in game with
mlo.dll (as in the end-to-end tests) for a number of seconds at the game's
60 frames per second, under four network conditions:

  direct        clients talk to the host on 127.0.0.1
  loss 5 %      through a relay on 127.0.0.1 that drops 5 % each way
  loss 20 %     the same relay, 20 % each way
  delay 30 ms   the relay delays every datagram by 30 ms each way

Each PC's game loads a measuring shim (e2e_frame_probe, as mlo.dll) in
front of the real mlo.dll, which times every keyboard read: one read is one
lockstep frame, and its duration is the time the game's thread waited for
the players' inputs. Prints, per condition side by side: frames played per
PC, frame times (median, 99th percentile, maximum), frames over twice the
frame budget, and the share of the frame time spent waiting for inputs.

  MLO_BIN=build/bin python3 bench/e2e_session/run_bench.py [--seconds 60]
      [--out FOLDER] [--only NAME]"""
import argparse
import heapq
import os
import random
import select
import shutil
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

FPS = 60
BUDGET_MS = 1000.0 / FPS
CONDITIONS = [("direct", None, 0.0), ("loss 5%", 0.05, 0.0), ("loss 20%", 0.20, 0.0),
              ("delay 30ms", 0.0, 0.030)]
BASE_PORT = 27100  # ten ports per condition


class Relay:
    """A UDP relay on 127.0.0.1 between the clients and the host: each
    client gets an upstream socket of its own, so the host sees one address
    per client. Drops each datagram with the given probability and delays
    it by the given time, each way. Stops by stop() or after max_seconds."""

    def __init__(self, listen_port, host_port, loss, delay, seed, max_seconds=900):
        self.host = ("127.0.0.1", host_port)
        self.loss, self.delay = loss, delay
        self.rng = random.Random(seed)
        self.listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listen.bind(("127.0.0.1", listen_port))
        self.upstream = {}   # client address -> socket
        self.client_of = {}  # socket -> client address
        self.queue = []      # (due, n, socket, datagram, destination)
        self.n = 0
        self.sent = self.dropped = 0
        self.stopping = threading.Event()
        self.deadline = time.time() + max_seconds
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def forward(self, sock, data, destination):
        if self.rng.random() < self.loss:
            self.dropped += 1
            return
        self.n += 1
        heapq.heappush(self.queue, (time.monotonic() + self.delay, self.n, sock, data,
                                    destination))

    def run(self):
        while not self.stopping.is_set() and time.time() < self.deadline:
            now = time.monotonic()
            while self.queue and self.queue[0][0] <= now:
                _, _, sock, data, destination = heapq.heappop(self.queue)
                try:
                    sock.sendto(data, destination)
                    self.sent += 1
                except OSError:
                    pass
            wait = 0.005 if not self.queue else max(0.0, min(0.005, self.queue[0][0] - now))
            readable, _, _ = select.select([self.listen] + list(self.client_of), [], [], wait)
            for sock in readable:
                try:
                    data, source = sock.recvfrom(2048)
                except OSError:
                    continue
                if sock is self.listen:
                    up = self.upstream.get(source)
                    if up is None:
                        up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        up.bind(("127.0.0.1", 0))
                        self.upstream[source] = up
                        self.client_of[up] = source
                    self.forward(up, data, self.host)
                else:
                    self.forward(self.listen, data, self.client_of[sock])

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        for s in [self.listen] + list(self.client_of):
            s.close()


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]


def frame_figures(path, frames):
    """Figures of one PC from its probe's lines (start and duration of each
    keyboard read, microseconds) over the session's frames."""
    reads = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                reads.append((int(parts[0]), int(parts[1])))
    # Frames 1 to the last online one: after that frame's read the game
    # leaves play, and the end of the session (seconds, with loss) falls
    # before the next read.
    reads = reads[:frames]
    played = len(reads)
    # The first read waits until the other PCs have started their games;
    # it is shown apart and the figures run from the second frame on.
    first_wait = reads[0][1] / 1000.0 if reads else float("nan")
    reads = reads[1:]
    times = [(b[0] - a[0]) / 1000.0 for a, b in zip(reads, reads[1:])]
    waits = [a[1] / 1000.0 for a in reads[:len(times)]]
    return {
        "frames": played,
        "first_wait": first_wait,
        "median": percentile(times, 50),
        "p99": percentile(times, 99),
        "max": max(times) if times else float("nan"),
        "over2x": sum(1 for t in times if t > 2 * BUDGET_MS),
        "wait_share": 100.0 * sum(waits) / sum(times) if times else float("nan"),
        "wait_median": percentile([100.0 * w / t for w, t in zip(waits, times) if t > 0], 50),
    }


def run_condition(index, name, loss, delay, seconds, out, probe):
    frames = seconds * FPS
    host_port = BASE_PORT + 10 * index
    relay = None
    client_port = host_port
    if loss is not None:
        client_port = host_port + 2  # host_port + 1 is the watchers' port
        relay = Relay(client_port, host_port, loss, delay, seed=index)
    root = os.path.join(out, name.replace(" ", "_").replace("%", "pc"))
    players = [Player(root, n, host_port if i == 0 else client_port, host=(i == 0),
                      play_frames=frames, offline_frames=30)
               for i, n in enumerate(("host", "client1", "client2"))]
    for p in players:
        os.replace(p.path("mlo.dll"), p.path("mlo_real.dll"))
        shutil.copy2(probe, p.path("mlo.dll"))
    print("  %s: %d s of play ..." % (name, seconds), flush=True)
    started = time.time()
    try:
        rc = e2elib.run_session(players, frames, seed=1000 + index,
                                frame_timeout=seconds * 6 + 120)
    finally:
        if relay:
            relay.stop()
    figures = {p.name: frame_figures(p.path("frame_times.txt"), frames) for p in players}
    print("  %s: done in %.0f s, exit codes %s%s" % (
        name, time.time() - started, rc,
        ", relay sent %d dropped %d" % (relay.sent, relay.dropped) if relay else ""), flush=True)
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--out", default=os.path.join(SOURCE, "build", "bench-e2e-session"))
    ap.add_argument("--only", default=None, help="one condition by name")
    args = ap.parse_args()
    probe = os.path.join(os.path.dirname(e2elib.BIN.rstrip("/")), "bench-e2e-probe", "mlo.dll")
    if not os.path.exists(probe):
        sys.exit("build e2e_frame_probe first (%s missing)" % probe)
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    results = []
    print("Three-player session, %d s at %d frames per second, per condition:" %
          (args.seconds, FPS), flush=True)
    for i, (name, loss, delay) in enumerate(CONDITIONS):
        if args.only and args.only != name:
            continue
        results.append((name, run_condition(i, name, loss, delay, args.seconds, out, probe)))
    rows = [("frames played", "frames", "%d"), ("first frame's wait (ms)", "first_wait", "%.0f"),
            ("frame time median (ms)", "median", "%.1f"),
            ("frame time p99 (ms)", "p99", "%.1f"), ("frame time max (ms)", "max", "%.1f"),
            ("frames > %.1f ms" % (2 * BUDGET_MS), "over2x", "%d"),
            ("waiting, share of time (%)", "wait_share", "%.1f"),
            ("waiting, median share (%)", "wait_median", "%.1f")]
    width = 14
    print()
    print("%-34s" % "" + "".join("%*s" % (width, n) for n, _ in results))
    for label, key, fmt in rows:
        for pc in ("host", "client1", "client2"):
            print("%-34s" % ("%s, %s" % (label, pc)) +
                  "".join("%*s" % (width, fmt % r[pc][key]) for _, r in results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
