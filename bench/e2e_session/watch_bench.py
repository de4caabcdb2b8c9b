#!/usr/bin/env python3
"""Watching benchmark: the three-player session of the stand-in game (as in
run_bench.py, each PC's game timed by the frame probe) played twice, once
with nobody watching and once with a watcher behind a relay that drops 20 %
of the datagrams and delays each by 80 ms, each way. Prints the players'
figures side by side, whether the watcher's frame log equals the host's
over every frame, the host's bytes per frame to the watcher as the
relay counted them (UDP payload, and with the IP and UDP headers), and
each PC's datagrams and bytes per frame as its probe counted them.
--family 6 has the clients and the watcher join the host on ::1 (the relay
there too), both plays the two sessions over 127.0.0.1 and then over ::1.

  MLO_BIN=build/bin python3 bench/e2e_session/watch_bench.py [--seconds 60]
      [--out FOLDER] [--family 4|6|both]"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Frame times with Direct3D as Wine sets it up by itself, as the figures were
# always taken (the tests turn its command thread off to spare processors).
os.environ.setdefault("MLO_WINE_CSMT", "1")
sys.path.insert(0, HERE)
import run_bench  # noqa: E402
from run_bench import FAMILIES, FPS, HEADERS, frame_figures, e2elib, Player  # noqa: E402

BASE_PORT = 28900  # past the session benchmark's conditions (28000 to 28879)
WATCH_ACCEPTED = "\u89b3\u6226\u304c\u627f\u8a8d\u3055\u308c\u307e\u3057\u305f\u3002"


def run(index, name, watch, seconds, out, probe, family):
    frames = seconds * FPS
    host_port = BASE_PORT + 10 * (index * len(FAMILIES) + list(FAMILIES).index(family))
    root = os.path.join(out, name)
    players = run_bench.make_players(root, host_port, host_port, frames, probe, family=family)
    watcher = relay = relayed = None
    if watch:
        # The watcher names port P; it talks to P + 1, where the relay
        # listens and passes on to the host's watch port, counting what each
        # side sends (before any loss).
        watcher_port = host_port + 4
        relay = run_bench.Relay(watcher_port + 1, host_port + 1,
                                run_bench.Impairment(loss=0.20, delay=0.080), seed=index,
                                family=family)
        watcher = Player(root, "watcher", watcher_port, host=False, play_frames=frames,
                         offline_frames=30,
                         ini_extra={"Network": {"Watch": 1, "Address": FAMILIES[family][0]}})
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
            relayed = relay.stop()
    figures = {p.name: frame_figures(p.path("frame_times.txt"), frames) for p in players}
    extra = {}
    if watcher:
        same = e2elib.first_difference([players[0].frames(), watcher.frames()], frames)
        extra = {
            "watcher log": "identical over %d frames" % frames if same is None
            else "differs at frame %d" % same[0],
            "host to watcher": "%d datagrams, %.1f bytes per frame, %.1f with headers" % (
                relayed["down"][0], relayed["down"][1] / float(frames),
                (relayed["down"][1] + HEADERS[family] * relayed["down"][0]) / float(frames)),
            "watcher to host": "%d datagrams, %.1f bytes per frame, %.1f with headers" % (
                relayed["up"][0], relayed["up"][1] / float(frames),
                (relayed["up"][1] + HEADERS[family] * relayed["up"][0]) / float(frames)),
            "relay dropped": "%d of %d" % (relayed["dropped"],
                                           relayed["dropped"] + relayed["sent"]),
        }
    print("  %s: done in %.0f s, exit codes %s" % (name, time.time() - started, rc), flush=True)
    return figures, extra


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--out", default=os.path.join(run_bench.SOURCE, "build", "bench-watch"))
    ap.add_argument("--family", default="4", choices=("4", "6", "both"),
                    help="clients and watcher join on 127.0.0.1 (4), on ::1 (6), or both")
    args = ap.parse_args()
    families = list(FAMILIES) if args.family == "both" else [args.family]
    probe = run_bench.probe_path()
    out = run_bench.fresh_folder(args.out)
    print("Three-player session, %d s at %d frames per second:" % (args.seconds, FPS), flush=True)
    results = []
    for i, (name, watch) in enumerate((("no watcher", False), ("watcher 20%+80ms", True))):
        for family in families:
            label = name + (", " + FAMILIES[family][0] if len(families) > 1 else "")
            folder = "%s_v%s" % (
                name.replace(" ", "_").replace("%", "pc").replace("+", "_"), family)
            results.append((label, run(i, folder, watch, args.seconds, out, probe, family)))
    rows = [("frames played", "frames", "%d"), ("first frame's wait (ms)", "first_wait", "%.0f"),
            ("frame time median (ms)", "median", "%.1f"),
            ("frame time p99 (ms)", "p99", "%.1f"), ("frame time max (ms)", "max", "%.1f"),
            ("frames > %.1f ms" % (2 * run_bench.BUDGET_MS), "over2x", "%d"),
            ("waiting, share of time (%)", "wait_share", "%.1f"),
            ("waiting, median share (%)", "wait_median", "%.1f")] + run_bench.TRAFFIC_ROWS
    run_bench.print_table([n for n, _ in results], [r[0] for _, r in results], rows,
                          max([24] + [len(n) + 2 for n, _ in results]), 50)
    for label, (_, extra) in results:
        if extra and len(families) > 1:
            print(label)
        for k, v in extra.items():
            print("%-50s%s" % (k, v))
    return 0


if __name__ == "__main__":
    sys.exit(main())
