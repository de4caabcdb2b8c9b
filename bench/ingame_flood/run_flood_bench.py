#!/usr/bin/env python3
"""What a stranger's flood costs play: runs bench_ingame_flood (three PCs on
loopback, paced 16 ms frames) once per condition and prints its figures side
by side. Strangers on the network are outside Wine, so the floods here come
from this script's own UDP sockets (native Linux), at a fixed rate or as fast
as they go; one condition floods from inside the Wine process for comparison.

  MLO_BIN=build/bin python3 bench/ingame_flood/run_flood_bench.py [FRAMES]
"""
import os
import random
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("MLO_BIN", os.path.join(ROOT, "build", "bin"))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
BASE = 21800


def hostile(rng):
    """A datagram of 0..600 bytes: random, or a sealed in-game type."""
    if rng.random() < 0.3:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(601)))
    kind = rng.choice([0x49, 0x4A, 0x4B, 0x4C, 0x43, 0x40])
    body = bytes([kind]) + bytes(rng.getrandbits(8) for _ in range(rng.choice([1, 2, 3, 34, 40])))
    check = 0x6D
    for b in body:
        check ^= b
    return bytes([check]) + body


def flood(port, rate, stop, counter):
    rng = random.Random(port)
    pool = [hostile(rng) for _ in range(512)]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    t0 = time.time()
    n = 0
    while not stop.is_set() and time.time() - t0 < 600:
        due = int((time.time() - t0) * rate) if rate > 0 else n + 200
        while n < due:
            try:
                s.sendto(pool[n % len(pool)], ("127.0.0.1", port))
            except OSError:
                pass
            n += 1
        if rate > 0:
            time.sleep(0.001)
    counter.append((n, time.time() - t0))


def run(name, frames, base, target, rate, inside):
    """One run on ports base..base+2; rate None: no flood from outside."""
    stop = threading.Event()
    counters = []
    thread = None
    if rate is not None:
        thread = threading.Thread(target=flood, args=(base + target, rate, stop, counters))
        thread.start()
    args = [WINE_RUN, os.path.join(BIN, "bench_ingame_flood.exe"), str(frames), str(base)]
    if inside:
        args += [str(target)] + [str(x) for x in inside]
    out = subprocess.run(args, capture_output=True, text=True, timeout=900).stdout.strip()
    stop.set()
    if thread:
        thread.join()
    extra = ""
    if counters:
        n, secs = counters[0]
        extra = f" {n} datagrams from outside ({n / secs:.0f}/s)"
    print(f"{name:<36} {out}{extra}", flush=True)


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 1500
    print(f"three PCs, {frames} frames of 16 ms each; "
          "late = a frame more than 32 ms after the one before")
    conditions = [
        # name, flooded slot, rate from outside (None: none, 0: as fast as it goes),
        # (per second, senders) from inside
        ("no flood", 0, None, None),
        ("host port, 4000/s", 0, 4000, None),
        ("client 1 port, 4000/s", 1, 4000, None),
        ("host port, as fast as it goes", 0, 0, None),
        ("host port, 4000/s from inside Wine", 0, None, (2000, 2)),
    ]
    for i, (name, target, rate, inside) in enumerate(conditions):
        run(name, frames, BASE + 20 * i, target, rate, inside)


if __name__ == "__main__":
    main()
