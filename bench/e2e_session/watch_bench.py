#!/usr/bin/env python3
"""Watching benchmark: the three-player session of the stand-in game (as in
run_bench.py, each PC's game timed by the frame probe) played twice, once
with nobody watching and once with a watcher behind a relay that drops 20 %
of the datagrams and delays each by 80 ms, each way. Prints the players'
figures side by side, whether the watcher's frame log equals the host's
over every frame, and the host's bytes per frame to the watcher as the
relay counted them (UDP payload).

  MLO_BIN=build/bin python3 bench/e2e_session/watch_bench.py [--seconds 60]
      [--out FOLDER]"""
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
# Frame times with Direct3D as Wine sets it up by itself, as the figures were
# always taken (the tests turn its command thread off to spare processors).
os.environ.setdefault("MLO_WINE_CSMT", "1")
sys.path.insert(0, HERE)
import run_bench  # noqa: E402
from run_bench import FPS, frame_figures, e2elib, Player  # noqa: E402

BASE_PORT = 27300  # past the session benchmark's conditions
WATCH_ACCEPTED = "\u89b3\u6226\u304c\u627f\u8a8d\u3055\u308c\u307e\u3057\u305f\u3002"


class CountingRelay:
    """The watcher's path: a UDP relay on 127.0.0.1 in a thread of its own
    that drops each datagram with the given probability and delays it by the
    given time, each way, counting what each side sent (before any loss).
    Stops by stop() or after max_seconds."""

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
        self.from_host = [0, 0]     # datagrams, bytes
        self.from_client = [0, 0]
        self.stopping = threading.Event()
        self.deadline = time.time() + max_seconds
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def forward(self, sock, data, destination):
        side = self.from_client if destination == self.host else self.from_host
        side[0] += 1
        side[1] += len(data)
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


def run(index, name, watch, seconds, out, probe):
    frames = seconds * FPS
    host_port = BASE_PORT + 10 * index
    root = os.path.join(out, name)
    players = [Player(root, n, host_port, host=(i == 0), play_frames=frames, offline_frames=30)
               for i, n in enumerate(("host", "client1", "client2"))]
    for p in players:
        os.replace(p.path("mlo.dll"), p.path("mlo_real.dll"))
        shutil.copy2(probe, p.path("mlo.dll"))
    watcher = relay = None
    if watch:
        # The watcher names port P; it talks to P + 1, where the relay
        # listens and passes on to the host's watch port.
        watcher_port = host_port + 4
        relay = CountingRelay(watcher_port + 1, host_port + 1, 0.20, 0.080, seed=index)
        watcher = Player(root, "watcher", watcher_port, host=False, play_frames=frames,
                         offline_frames=30, ini_extra={"Network": {"Watch": 1}})
    everyone = players + ([watcher] if watcher else [])
    print("  %s: %d s of play ..." % (name, seconds), flush=True)
    started = time.time()
    rc = {}
    try:
        if watcher:
            watcher.start()
        e2elib.start_session(players)
        if watcher:
            watcher.connect()
            watcher.wait_log(WATCH_ACCEPTED, timeout=60)
        e2elib.press_start(players[0])
        for p in everyone:
            p.focus_game()
        for i, p in enumerate(players):
            p.start_keys(seed=2000 + i)
        for p in everyone:
            p.wait_frame(frames, seconds * 6 + 120)
        for p in everyone:
            p.stop_keys()
        for p in everyone:
            rc[p.name] = p.wait_exit(120)
    finally:
        for p in everyone:
            p.close()
        if relay:
            relay.stop()
    figures = {p.name: frame_figures(p.path("frame_times.txt"), frames) for p in players}
    extra = {}
    if watcher:
        same = e2elib.first_difference([players[0].frames(), watcher.frames()], frames)
        extra = {
            "watcher log": "identical over %d frames" % frames if same is None
            else "differs at frame %d" % same[0],
            "host to watcher": "%d datagrams, %.1f bytes per frame" % (
                relay.from_host[0], relay.from_host[1] / float(frames)),
            "watcher to host": "%d datagrams, %.1f bytes per frame" % (
                relay.from_client[0], relay.from_client[1] / float(frames)),
            "relay dropped": "%d of %d" % (relay.dropped, relay.dropped + relay.sent),
        }
    print("  %s: done in %.0f s, exit codes %s" % (name, time.time() - started, rc), flush=True)
    return figures, extra


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--out", default=os.path.join(run_bench.SOURCE, "build", "bench-watch"))
    args = ap.parse_args()
    probe = os.path.join(os.path.dirname(e2elib.BIN.rstrip("/")), "bench-e2e-probe", "mlo.dll")
    if not os.path.exists(probe):
        sys.exit("build e2e_frame_probe first (%s missing)" % probe)
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    print("Three-player session, %d s at %d frames per second:" % (args.seconds, FPS), flush=True)
    results = []
    for i, (name, watch) in enumerate((("no watcher", False), ("watcher 20%+80ms", True))):
        results.append((name, run(i, name.replace(" ", "_").replace("%", "pc").replace("+", "_"),
                                  watch, args.seconds, out, probe)))
    rows = [("frames played", "frames", "%d"), ("first frame's wait (ms)", "first_wait", "%.0f"),
            ("frame time median (ms)", "median", "%.1f"),
            ("frame time p99 (ms)", "p99", "%.1f"), ("frame time max (ms)", "max", "%.1f"),
            ("frames > %.1f ms" % (2 * run_bench.BUDGET_MS), "over2x", "%d"),
            ("waiting, share of time (%)", "wait_share", "%.1f"),
            ("waiting, median share (%)", "wait_median", "%.1f")]
    width = 20
    print()
    print("%-34s" % "" + "".join("%*s" % (width, n) for n, _ in results))
    for label, key, fmt in rows:
        for pc in ("host", "client1", "client2"):
            print("%-34s" % ("%s, %s" % (label, pc)) +
                  "".join("%*s" % (width, fmt % r[0][pc][key]) for _, r in results))
    for _, (_, extra) in results:
        for k, v in extra.items():
            print("%-34s%s" % (k, v))
    return 0


if __name__ == "__main__":
    sys.exit(main())
