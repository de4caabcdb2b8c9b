#!/usr/bin/env python3
"""Watching on the wire: mlo_netcheck sessions of three players (host and
two clients, N frames at 60 per second) with 0, 1, 2 and 4 watchers. The
clients reach the host through a counting relay on 127.0.0.1 (no loss, no
delay), which counts the players' datagrams by type and direction; the host
prints what its watch socket sent. Prints, per run, the players' datagrams
and the host's watch datagrams and bytes per frame per watcher (UDP
payload). With --baseline BINARY, the same spectator-less session is also
run with another build's mlo_netcheck (for instance main's), so that the
players' datagrams can be set side by side.

  MLO_BIN=build/bin python3 bench/watch_bytes/run.py [--frames 1200]
      [--baseline path/to/mlo_netcheck.exe]"""
import argparse
import collections
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench", "e2e_session"))
from run_bench import Relay  # noqa: E402

BIN = os.environ.get("MLO_BIN", os.path.join(SOURCE, "build", "bin"))
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")
NAMES = {0x49: "Inputs", 0x4A: "InputRequest", 0x4B: "Data", 0x4C: "DataAck", 0x45: "StartNotice",
         0x46: "StartAck", 0x47: "Status", 0x48: "StatusAck", 0x40: "JoinRequest",
         0x41: "JoinAccept", 0x43: "Leave", 0x44: "LeaveAck"}


class TypeRelay(Relay):
    def __init__(self, *args, **kwargs):
        self.counts = collections.Counter()
        super().__init__(*args, **kwargs)

    def forward(self, sock, data, destination):
        way = "to host" if destination == self.host else "from host"
        self.counts[(way, data[1] if len(data) > 1 else -1)] += 1
        super().forward(sock, data, destination)


def tool(exe, *args):
    return subprocess.Popen([WINE_RUN, exe] + [str(a) for a in args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)


def session(exe, port, frames, watchers, watch_option):
    relay = TypeRelay(port + 5, port, 0.0, 0.0, seed=port)
    host_args = ["host", port, 3, "--start-after", 8 + watchers, "--frames", frames]
    if watch_option:
        host_args += ["--watchers", 4]
    host = tool(exe, *host_args)
    time.sleep(2)
    clients = [tool(exe, "join", "127.0.0.1", port + 5, "--frames", frames) for _ in range(2)]
    lookers = [tool(exe, "watch", "127.0.0.1", port, "--frames", frames) for _ in range(watchers)]
    outs = [p.communicate(timeout=600)[0] for p in [host] + clients + lookers]
    relay.stop()
    digests = [re.search(r"DIGEST (\w+)", o) for o in outs]
    digests = [d.group(1) if d else None for d in digests]
    sent = re.search(r"WATCH sent (\d+) datagrams, (\d+) bytes, over (\d+) frames", outs[0])
    return relay.counts, digests, sent, outs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=1200)
    ap.add_argument("--baseline", default=None)
    args = ap.parse_args()
    exe = os.path.join(BIN, "mlo_netcheck.exe")
    runs = []
    if args.baseline:
        runs.append(("baseline, 0 watchers", args.baseline, 0, False))
    for k in (0, 1, 2, 4):
        runs.append(("this build, %d watchers" % k, exe, k, True))
    rows = []
    for i, (name, binary, k, option) in enumerate(runs):
        print("  %s ..." % name, flush=True)
        counts, digests, sent, outs = session(binary, 22300 + 10 * i, args.frames, k, option)
        same = len(set(digests)) == 1 and digests[0] is not None
        rows.append((name, k, counts, same, sent))
        if not same:
            print("    digests differ: %s" % digests)
            for o in outs:
                print("    ---\n" + o)
    types = sorted({t for _, _, c, _, _ in rows for (_, t) in c})
    print()
    print("%-28s" % "players' datagrams" + "".join("%18s" % "" for _ in ()))
    for name, k, counts, same, sent in rows:
        total = sum(counts.values())
        print("%-28s total %6d  (%s)  digests %s" % (
            name, total, ", ".join("%s %s %d" % (w, NAMES.get(t, hex(t)), counts[(w, t)])
                                   for w in ("from host", "to host") for t in types
                                   if counts[(w, t)]), "equal" if same else "DIFFER"))
    print()
    for name, k, counts, same, sent in rows:
        if not sent:
            print("%-28s watch socket: (not reported)" % name)
            continue
        d, b, f = (int(v) for v in sent.groups())
        per = " = %.1f bytes, %.2f datagrams per frame per watcher" % (
            b / float(f * k), d / float(f * k)) if k and f else ""
        print("%-28s watch socket sent %d datagrams, %d bytes over %d frames%s" % (name, d, b, f, per))
    return 0


if __name__ == "__main__":
    sys.exit(main())
