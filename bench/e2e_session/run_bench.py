#!/usr/bin/env python3
"""Session benchmark: the three-player session of the stand-in game with
mlo.dll (as in the end-to-end tests) for a number of seconds at the game's
60 frames per second, under these network conditions:

  direct         clients talk to the host on 127.0.0.1 (or ::1, --family)
  loss 5 %       through a relay on the same loopback that drops 5 % each way
  loss 20 %      the same relay, 20 % each way
  delay 30 ms    the relay delays every datagram by 30 ms each way
  jitter 0-40ms  each datagram delayed by a random 0 to 40 ms, so that
                 datagrams overtake each other
  burst loss     bursts of 5 to 10 consecutive datagrams lost, about 2 % of
                 all datagrams each way
  held back 1%   one datagram in a hundred held back 0.5 to 1.5 s
  all three      jitter, burst loss and held-back datagrams together
  late start     client 2's game starts its frames 100 ms after its devices
                 are ready (the stand-in's --startLateMs), as on a PC that
                 loads more slowly: the others wait for it at frame 3 and
                 then make the wait up, so they play the rest of the game at
                 the edge of the input delay, each frame waiting for client
                 2's datagram; direct, then with loss 5 % and 20 % each way
  relay          through a TURN server (coturn, started by the benchmark on
                 127.0.0.1:28940, relayed ports 28950-28999, loopback peers
                 allowed, stopped at the end): the host's mlo.ini names it
                 in [Relay], and the clients join the relayed address the
                 host's mlo.log gives ("参加者が入力するアドレス：A.B.C.D:PORT").
                 The server and its relayed addresses are IPv4, so this
                 condition runs over 127.0.0.1 whatever --family says.

Each PC's game loads a measuring shim (e2e_frame_probe, as mlo.dll) in
front of the real mlo.dll, which times every keyboard read: one read is one
lockstep frame, and its duration is the time the game's thread waited for
the players' inputs. Prints, per condition side by side: frames played per
PC, frame times (median, 99th percentile, maximum), frames over twice the
frame budget (in all, after the first second) and over 100 ms, the share
of the frame time spent waiting for inputs, how late the relay itself sent
any datagram after it was due (a check that the relay holds nothing back
beyond what the condition asks), the first frame at which the PCs'
games differ, if any, and each PC's datagrams and bytes per frame, sent +
received, as UDP payload and with the IP and UDP headers (20 + 8 bytes a
datagram over IPv4, 40 + 8 over IPv6), counted by the probe from frame 4 on.
With the relay condition it also gives the seconds from the host's
accepting line ("他の参加者からの接続を待っています...") to its relayed
address in mlo.log, and from the click on its connect button (the log
looked at every millisecond), and at the end, variant by variant, direct
beside relay: frames over twice the budget per PC and the host's bytes
and datagrams per frame. With direct and relay both picked,
each relay run comes right after the direct run of its variant, so that
with --jobs 2 the two run side by side on the same load.

  MLO_BIN=build/bin python3 bench/e2e_session/run_bench.py [--seconds 60]
      [--out FOLDER] [--only NAME,NAME] [--trace] [--family 4|6|both]

--family picks the loopback the clients join the host on: 4 (127.0.0.1,
as always), 6 (::1) or both, where each variant runs over 127.0.0.1 and
then over ::1 (side by side with --jobs 2) and the condition's table puts
the two beside each other. The host's one socket takes both families; the
relay listens and sends on the family's loopback.

Under Wine, each PC's wineserver writes its prefix's registry once, about
30 s after the game starts (Wine's device set-up changes it at every
start), and serves no call of that PC's game meanwhile: 40 to 50 ms in
which its sockets are not read. A PC that plays at the edge of the delay
(see late start) shows one to three frames over twice the budget there,
about frames 1 380 to 1 480; Windows has no such pause.

Each condition runs in four variants, side by side: the stand-in pacing
its frames by an absolute schedule (it makes up a frame that waited) or by
the display's refresh (--refreshPacing=1: nothing made up), each with the
input delay fixed at 3 (StartWithSuggestedDelay=0) and with the suggested
start (StartWithSuggestedDelay=1). Per PC it also prints the delay in force
at the end of play, the mean frame advantage on each peer (how many ms
before this PC needed it a peer's input arrived, from the second second on;
1P..3P name the peer) and the share of time the frame balance held this
PC's frames back, from the end-of-play line of its mlo.log. The keyboard
read holds both: "waiting, share of time" is all of it, "waiting for
inputs" what is left of it once the balance's hold is taken out.
--pacers and --starts pick variants; --jobs runs that many sessions at a
time (each with ports of its own). Sessions side by side share the
processors, and a game paced by the refresh loses a refresh to any stall
of its own: on 15 processors, direct with the refresh pacer showed about
20 frames over twice the budget per PC with four sessions at a time and 0
to 5 alone. Take the figures with --jobs 1, or 2 on a machine of ten
processors or more, with nothing else running.

--trace writes every relayed datagram (time, client port, direction, type,
slot, index, what the relay did) to relay_trace.txt in the condition's
folder."""
import argparse
import concurrent.futures
import heapq
import multiprocessing
import os
import random
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Frame times with Direct3D as Wine sets it up by itself, as the figures were
# always taken (the tests turn its command thread off to spare processors).
os.environ.setdefault("MLO_WINE_CSMT", "1")
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import e2elib  # noqa: E402
from e2elib import Player  # noqa: E402

FPS = 60
BUDGET_MS = 1000.0 / FPS
START_FRAMES = 4  # frames 0 to 3: the start of play (frame_figures)
INPUTS_TYPE = 0x49  # the type byte of an Inputs datagram
# Ten ports per session (condition, variant and family), 28000 to 28879:
# past every port of the test suite (20000 to 27999) and below the
# system's own ephemeral ports, so that a benchmark may run beside the suite.
# The relay condition, IPv4 only, takes five a session (the host's port and
# its watchers' port after it) from 28880 to 28899; the watching benchmark
# has 28900 to 28939, the TURN server 28940 and 28950 to 28999.
BASE_PORT = 28000
TURN_BASE_PORT = 28880
PACERS = {"absolute": [], "refresh": ["--refreshPacing=1"]}
STARTS = {"fixed 3": 0, "suggested": 1}
# The host's address the clients are given, and the IP and UDP headers of
# each datagram on the wire, by family.
FAMILIES = {"4": ("127.0.0.1", socket.AF_INET), "6": ("::1", socket.AF_INET6)}
HEADERS = {"4": 20 + 8, "6": 40 + 8}
# The end-of-play line of the frame balance in mlo.log: delay, each peer's
# mean advantage ("2P 12.3 ms / 3P 10.1 ms"), the share held back.
PACE_LINE = re.compile("\u5165\u529b\u9045\u5ef6 (\\d+)\u3001\u30d5\u30ec\u30fc\u30e0"
                       "\u4f59\u88d5\u306e\u5e73\u5747(.*)\u3001\u8abf\u6574\u306e"
                       "\u5f85\u3061 ([0-9.]+) %")


class Impairment:
    """What the relay does to each datagram, each way on its own: drops it
    (uniform loss, or bursts of consecutive datagrams), delays it (a fixed
    delay plus a random jitter, so that datagrams overtake each other), and
    now and then holds one back for a long time."""

    def __init__(self, loss=0.0, delay=0.0, jitter=0.0, burst_share=0.0, burst=(5, 10),
                 hold_share=0.0, hold=(0.5, 1.5), phases=()):
        self.loss, self.delay, self.jitter = loss, delay, jitter
        # (from, to, delay): seconds after the first Inputs datagram (the
        # start of play) in which every datagram waits this much more.
        self.phases = list(phases)
        # A burst starts at a datagram with this probability, so that about
        # burst_share of all datagrams are lost in bursts.
        self.burst_start = burst_share / (0.5 * (burst[0] + burst[1])) if burst_share else 0.0
        self.burst = burst
        self.hold_share, self.hold = hold_share, hold


# Name, what the relay does each way (None: no relay, the clients talk to
# the host directly) and how late client 2's game starts its frames (ms).
LATE_START_MS = 100
CONDITIONS = [
    ("direct", None, 0),
    ("loss 5%", Impairment(loss=0.05), 0),
    ("loss 20%", Impairment(loss=0.20), 0),
    ("delay 30ms", Impairment(delay=0.030), 0),
    ("jitter 0-40ms", Impairment(jitter=0.040), 0),
    ("burst loss", Impairment(burst_share=0.02), 0),
    ("held back 1%", Impairment(hold_share=0.01), 0),
    ("all three", Impairment(jitter=0.040, burst_share=0.02, hold_share=0.01), 0),
    ("late start", None, LATE_START_MS),
    ("late loss 5%", Impairment(loss=0.05), LATE_START_MS),
    ("late loss 20%", Impairment(loss=0.20), LATE_START_MS),
    ("relay", "turn", 0),
]
TURN = "turn"  # the relay condition's impairment: a TURN server between them
TURN_PORT = 28940
TURN_RELAYED = (28950, 28999)
TURN_USER, TURN_PASSWORD, TURN_REALM = "bench", "bench-pass", "bench.mlo"
# The host's lines of the lobby's accepting (他の参加者からの接続を待っています...)
# and of the relayed address (参加者が入力するアドレス：A.B.C.D:PORT).
ACCEPTING_LINE = ("\u4ed6\u306e\u53c2\u52a0\u8005\u304b\u3089\u306e\u63a5\u7d9a"
                  "\u3092\u5f85\u3063\u3066")
RELAYED_LINE = re.compile("\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9"
                          "\u30ec\u30b9\uff1a([0-9.]+):(\\d+)")


class TurnServer:
    """coturn on 127.0.0.1 only, for the relay condition: long-term
    credentials, server-relay (the host's self-test needs it), loopback
    peers allowed, no TLS, DTLS, TCP or CLI. stop() ends it by its id."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.log = open(os.path.join(folder, "turnserver.log"), "w")
        args = ["turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                "--listening-port=%d" % TURN_PORT, "--min-port=%d" % TURN_RELAYED[0],
                "--max-port=%d" % TURN_RELAYED[1], "--lt-cred-mech",
                "--user=%s:%s" % (TURN_USER, TURN_PASSWORD), "--realm=%s" % TURN_REALM,
                "--no-tls", "--no-dtls", "--no-cli", "--no-tcp", "--no-tcp-relay", "--no-rfc5780",
                "--allow-loopback-peers", "--server-relay", "--log-file=stdout", "--simple-log",
                "--pidfile=%s" % os.path.join(folder, "turnserver.pid"),
                "--userdb=%s" % os.path.join(folder, "turnserver.db")]
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        for _ in range(50):
            if self.answers():
                return
            time.sleep(0.2)
        self.stop()
        sys.exit("turnserver never answered on 127.0.0.1:%d" % TURN_PORT)

    def answers(self):
        """Whether a STUN Binding request gets its answer (0.2 s)."""
        request = struct.pack(">HHI", 0x0001, 0, 0x2112A442) + os.urandom(12)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(0.2)
            s.sendto(request, ("127.0.0.1", TURN_PORT))
            try:
                return s.recvfrom(2048)[0][8:20] == request[8:20]
            except (socket.timeout, ConnectionError):
                return False

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


class RelayLoop:
    """The relay's work, in a process of its own (so that nothing of the
    benchmark's own threads holds it back): a UDP relay on the family's
    loopback (127.0.0.1 or ::1) between the clients and the host, where
    each client gets an upstream socket of its own, so that the host sees
    one address per client. Treats each direction of each client's path by
    the impairment. With a trace file, notes every datagram: seconds, client
    port, direction, type, slot, index and what the relay did with it."""

    def __init__(self, listen_port, host_port, impairment, seed, trace_path, family="4"):
        self.loopback, self.family = FAMILIES[family]
        self.host = (self.loopback, host_port)
        self.imp = impairment
        self.rng = random.Random(seed)
        self.listen = socket.socket(self.family, socket.SOCK_DGRAM)
        self.listen.bind((self.loopback, listen_port))
        self.upstream = {}   # client address -> socket
        self.client_of = {}  # socket -> client address
        self.queue = []      # (due, n, socket, datagram, destination)
        self.bursts = {}     # (client port, direction) -> datagrams still to drop
        self.n = 0
        self.sent = self.dropped = self.held = 0
        # What each side sent, before any loss: datagrams and UDP payload bytes.
        self.counts = {"up": [0, 0], "down": [0, 0]}
        self.late_ms = 0.0   # longest time a datagram was sent after it was due
        self.trace = [] if trace_path else None
        self.trace_path = trace_path
        self.t0 = time.monotonic()
        self.play_t0 = None  # the first Inputs datagram

    def note(self, client, direction, data, fate):
        if self.trace is None:
            return
        kind = data[1] if len(data) > 1 else -1
        slot = data[2] if len(data) > 3 else -1
        index = data[3] if len(data) > 3 else -1
        self.trace.append("%.4f %d %s %02X %d %d %s" % (
            time.monotonic() - self.t0, client, direction, kind, slot, index, fate))

    def lost(self, path):
        imp = self.imp
        left = self.bursts.get(path, 0)
        if left > 0:
            self.bursts[path] = left - 1
            return True
        if imp.burst_start and self.rng.random() < imp.burst_start:
            self.bursts[path] = self.rng.randint(*imp.burst) - 1
            return True
        return self.rng.random() < imp.loss

    def forward(self, sock, data, destination, client, direction):
        imp = self.imp
        self.counts[direction][0] += 1
        self.counts[direction][1] += len(data)
        if self.lost((client, direction)):
            self.dropped += 1
            self.note(client, direction, data, "drop")
            return
        delay = imp.delay + (self.rng.uniform(0.0, imp.jitter) if imp.jitter else 0.0)
        if imp.phases:
            if self.play_t0 is None and len(data) > 1 and data[1] == INPUTS_TYPE:
                self.play_t0 = time.monotonic()
            since = time.monotonic() - self.play_t0 if self.play_t0 is not None else -1.0
            delay += sum(extra for start, end, extra in imp.phases if start <= since < end)
        if imp.hold_share and self.rng.random() < imp.hold_share:
            delay += self.rng.uniform(*imp.hold)
            self.held += 1
            self.note(client, direction, data, "hold %.0f" % (delay * 1000))
        else:
            self.note(client, direction, data, "pass %.0f" % (delay * 1000))
        self.n += 1
        heapq.heappush(self.queue, (time.monotonic() + delay, self.n, sock, data, destination))

    def receive_all(self, sock):
        # Everything waiting on the socket, not one datagram per pass.
        while True:
            try:
                data, source = sock.recvfrom(2048, socket.MSG_DONTWAIT)
            except OSError:
                return
            if sock is self.listen:
                up = self.upstream.get(source)
                if up is None:
                    up = socket.socket(self.family, socket.SOCK_DGRAM)
                    up.bind((self.loopback, 0))
                    self.upstream[source] = up
                    self.client_of[up] = source
                self.forward(up, data, self.host, source[1], "up")
            else:
                client = self.client_of[sock]
                self.forward(self.listen, data, client, client[1], "down")

    def run(self, control, deadline):
        while time.time() < deadline:
            now = time.monotonic()
            while self.queue and self.queue[0][0] <= now:
                due, _, sock, data, destination = heapq.heappop(self.queue)
                try:
                    sock.sendto(data, destination)
                    self.sent += 1
                except OSError:
                    pass
                self.late_ms = max(self.late_ms, (time.monotonic() - due) * 1000.0)
            wait = 0.005 if not self.queue else max(0.0, min(0.005, self.queue[0][0] - now))
            readable, _, _ = select.select([self.listen, control] + list(self.client_of), [],
                                           [], wait)
            if control in readable:
                break
            for sock in readable:
                self.receive_all(sock)
        if self.trace_path:
            with open(self.trace_path, "w") as f:
                f.write("\n".join(self.trace) + "\n")
        for s in [self.listen] + list(self.client_of):
            s.close()
        return {"sent": self.sent, "dropped": self.dropped, "held": self.held,
                "late_ms": self.late_ms, "up": self.counts["up"], "down": self.counts["down"]}


def relay_process(control, listen_port, host_port, impairment, seed, max_seconds, trace_path,
                  family):
    loop = RelayLoop(listen_port, host_port, impairment, seed, trace_path, family)
    control.send("ready")
    control.send(loop.run(control, time.time() + max_seconds))


class Relay:
    """The relay of one condition, running in a process of its own until
    stop() (or max_seconds); stop() returns its figures."""

    def __init__(self, listen_port, host_port, impairment, seed, max_seconds=900,
                 trace_path=None, family="4"):
        self.control, child = multiprocessing.Pipe()
        self.process = multiprocessing.Process(
            target=relay_process, daemon=True,
            args=(child, listen_port, host_port, impairment, seed, max_seconds, trace_path,
                  family))
        self.process.start()
        if not self.control.poll(10) or self.control.recv() != "ready":
            raise RuntimeError("relay did not start")

    def stop(self):
        self.control.send("stop")
        figures = self.control.recv() if self.control.poll(30) else {
            "sent": 0, "dropped": 0, "held": 0, "late_ms": float("nan"), "up": [0, 0],
            "down": [0, 0]}
        self.process.join(10)
        return figures


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]


def traffic_figures(counts, frames):
    """Datagrams and bytes per frame, sent + received, between two of the
    probe's count lines (sent over IPv4, over IPv6, bytes; received the
    same), frames apart."""
    if len(counts) < 2 or frames <= 0 or len(counts[0]) < 6:
        return {"datagrams": "-", "payload": "-", "wire": "-", "v6_share": float("nan"),
                "per_datagram": float("nan")}
    d = [b - a for a, b in zip(counts[0], counts[-1])]
    sent, received = d[0] + d[1], d[3] + d[4]
    datagrams = float(sent + received) or float("nan")
    wire_sent = d[2] + HEADERS["4"] * d[0] + HEADERS["6"] * d[1]
    wire_received = d[5] + HEADERS["4"] * d[3] + HEADERS["6"] * d[4]

    def both(a, b, fmt):
        return (fmt + "+" + fmt + "=" + fmt) % (a / frames, b / frames, (a + b) / frames)
    return {"datagrams": both(sent, received, "%.2f"),
            "payload": both(d[2], d[5], "%.1f"),
            "wire": both(wire_sent, wire_received, "%.1f"),
            "per_datagram": (d[2] + d[5]) / datagrams,
            "v6_share": 100.0 * (d[1] + d[4]) / datagrams}


def frame_figures(path, frames):
    """Figures of one PC from its probe's lines (start and duration of each
    keyboard read, microseconds, then the counts of datagrams and bytes so
    far) over the session's frames."""
    reads = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                reads.append(tuple(int(x) for x in parts))
    # Frames 1 to the last online one: after that frame's read the game
    # leaves play, and the end of the session (seconds, with loss) falls
    # before the next read.
    reads = reads[:frames]
    played = len(reads)
    # Frames 0 to 2 are played on no inputs (the input delay is 3 at the
    # start); the read of frame 3 is the first that needs the others' inputs
    # and waits until every other PC has started its game, which under Wine
    # takes each PC its own time. The start is shown apart (its longest
    # wait) and the figures run from frame 4 on.
    first_wait = max(r[1] for r in reads[:START_FRAMES]) / 1000.0 if reads else float("nan")
    reads = reads[START_FRAMES:]
    times = [(b[0] - a[0]) / 1000.0 for a, b in zip(reads, reads[1:])]
    waits = [a[1] / 1000.0 for a in reads[:len(times)]]
    traffic = traffic_figures([r[2:] for r in reads], len(reads) - 1)
    return dict(traffic, **{
        "frames": played,
        "first_wait": first_wait,
        "median": percentile(times, 50),
        "p99": percentile(times, 99),
        "max": max(times) if times else float("nan"),
        "over2x": sum(1 for t in times if t > 2 * BUDGET_MS),
        "over2x_late": sum(1 for t in times[FPS:] if t > 2 * BUDGET_MS),
        "over100": sum(1 for t in times if t > 100.0),
        "wait_share": 100.0 * sum(waits) / sum(times) if times else float("nan"),
        "wait_median": percentile([100.0 * w / t for w, t in zip(waits, times) if t > 0], 50),
    })


def probe_path():
    """The frame probe's mlo.dll beside the programs' folder; exits when it
    has not been built."""
    probe = os.path.join(os.path.dirname(e2elib.BIN.rstrip("/")), "bench-e2e-probe", "mlo.dll")
    if not os.path.exists(probe):
        sys.exit("build e2e_frame_probe first (%s missing)" % probe)
    return probe


def fresh_folder(path):
    path = os.path.abspath(path)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def make_players(root, host_port, client_port, frames, probe, suggested=0, family="4",
                 names=("host", "client1", "client2"), extra=None, address=None):
    """Host and two clients (or those of names), each game timed by the
    probe in front of the real mlo.dll; the clients join the host on the
    family's loopback (or at address); extra: more of mlo.ini."""
    players = []
    for n in names:
        ini = {"Option": {"StartWithSuggestedDelay": suggested},
               "Network": {"Address": address or FAMILIES[family][0]}}
        for section, keys in (extra or {}).items():
            ini.setdefault(section, {}).update(keys)
        players.append(Player(root, n, host_port if n == "host" else client_port,
                              host=(n == "host"), play_frames=frames, offline_frames=30,
                              ini_extra=ini))
    for p in players:
        os.replace(p.path("mlo.dll"), p.path("mlo_real.dll"))
        shutil.copy2(probe, p.path("mlo.dll"))
    return players


# Per frame from frame 4 on, sent + received = both, by the probe's counts.
TRAFFIC_ROWS = [("datagrams per frame, sent+received", "datagrams", "%s"),
                ("bytes/frame UDP payload, sent+received", "payload", "%s"),
                ("bytes/frame with IP+UDP headers", "wire", "%s"),
                ("UDP payload per datagram (bytes)", "per_datagram", "%.1f"),
                ("datagrams over IPv6 (%)", "v6_share", "%.1f")]


def run_relay_session(host, make_clients, frames, seed, frame_timeout):
    """As e2elib.run_session, but the host alone first: once its mlo.log
    gives the relayed address, make_clients(address, port) makes the
    clients that join there. Returns (exit codes, all players, seconds from
    the host's accepting line to its relayed address and from the click on
    its connect button to that address)."""
    rc = {}
    players = [host]
    opened = (float("nan"), float("nan"))
    clicking = None
    try:
        host.start()
        # As Player.connect, but the click (xdotool) on a thread of its own,
        # so that the log is looked at from the moment it starts.
        host.wait_window(e2elib.LAUNCHER_CLASS, timeout=150)
        time.sleep(0.5)
        button = next(c for c in host.controls(e2elib.LAUNCHER_CLASS) or []
                      if c["id"] == e2elib.ID_CONNECT)
        left, top, right, bottom = button["rect"]
        clicking = threading.Thread(target=host.display.xdo, args=(
            "mousemove", (left + right) // 2, (top + bottom) // 2, "click", "1"))
        clicked = time.time()
        clicking.start()
        # The log is read again each time its size changes (looked at
        # every millisecond), so that the two lines' times are those of
        # the writes that brought them, to a few milliseconds.
        accepting = found = None
        size = -1
        deadline = time.time() + 30
        while found is None and time.time() < deadline:
            try:
                now_size = os.stat(host.path("mlo.log")).st_size
            except OSError:
                now_size = -1
            if now_size != size:
                size = now_size
                now = time.time()
                lines = host.launcher_log() if size >= 0 else []
                if accepting is None and any(ACCEPTING_LINE in l for l in lines):
                    accepting = now
                found = next((m for m in map(RELAYED_LINE.search, lines) if m), None)
            if found is None:
                time.sleep(0.001)
        if found is None:
            raise TimeoutError("host: no relayed address in its log: %s" % host.launcher_log())
        opened = (now - accepting if accepting is not None else float("nan"), now - clicked)
        clicking.join(30)
        clients = make_clients(found.group(1), int(found.group(2)))
        players += clients
        for c in clients:
            c.start()
        for i, c in enumerate(clients):
            c.connect()
            host.wait_log(e2elib.LINE_ACCEPTED, count=i + 1, timeout=60)
            c.wait_log(e2elib.LINE_JOIN_OK, timeout=30)
        e2elib.press_start(host)
        for p in players:
            p.focus_game()
        for i, p in enumerate(players):
            p.start_keys(seed=seed + i)
        for p in players:
            if p.alive():
                p.wait_frame(frames, frame_timeout)
        for p in players:
            p.stop_keys()
        for p in players:
            if p.game:
                rc[p.name] = p.wait_exit(90)
    finally:
        if clicking is not None and clicking.is_alive():
            clicking.join(30)
        for p in players:
            p.close()
    return rc, players, opened


def print_table(names, figures, rows, width, label_width):
    """One column per run (names), one line per row and PC; figures[i][pc]
    holds run i's figures of that PC."""
    print()
    print("%-*s" % (label_width, "") + "".join("%*s" % (width, n) for n in names))
    for label, key, fmt in rows:
        for pc in ("host", "client1", "client2"):
            print("%-*s" % (label_width, "%s, %s" % (label, pc)) +
                  "".join("%*s" % (width, fmt % f[pc][key]) for f in figures))


def pace_figures(player):
    """Delay, mean advantages and held share from the PC's end-of-play line
    (the last one), or blanks when there is none."""
    found = {"delay": "-", "advantage": "-", "held": float("nan")}
    for line in player.launcher_log():
        m = PACE_LINE.search(line)
        if m:
            found = {"delay": m.group(1), "advantage": m.group(2).strip().replace(" ms", ""),
                     "held": float(m.group(3))}
    return found


def run_condition(index, name, impairment, late_ms, seconds, out, probe, trace,
                  pacer="absolute", start="fixed 3", family="4"):
    frames = seconds * FPS
    variant = list(PACERS).index(pacer) * len(STARTS) + list(STARTS).index(start)
    turn = impairment == TURN
    if turn:
        host_port = TURN_BASE_PORT + 5 * variant
    variant = variant * len(FAMILIES) + list(FAMILIES).index(family)
    if not turn:
        host_port = BASE_PORT + 10 * (index * len(PACERS) * len(STARTS) * len(FAMILIES) + variant)
    relay = None
    client_port = host_port
    root = os.path.join(out, "%s_%s_%s_v%s" % (name, pacer, start, family))
    root = root.replace(" ", "_").replace("%", "pc")
    if impairment is not None and not turn:
        client_port = host_port + 2  # host_port + 1 is the watchers' port
        os.makedirs(root, exist_ok=True)
        relay = Relay(client_port, host_port, impairment, seed=index,
                      trace_path=os.path.join(root, "relay_trace.txt") if trace else None,
                      family=family)

    def add_args(ps):
        for p in ps:
            p.args.extend(PACERS[pacer])
        if late_ms and len(ps) == 3:
            ps[2].args.append("--startLateMs=%d" % late_ms)
        return ps
    if turn:
        # The host takes its relayed address on the server (port mapping
        # off); the clients are made once its log gives that address.
        relay_ini = {"Relay": {"Use": 1, "Server": "127.0.0.1:%d" % TURN_PORT,
                               "User": TURN_USER, "Password": TURN_PASSWORD},
                     "Network": {"PortMapping": 0}}
        players = add_args(make_players(root, host_port, host_port, frames, probe, STARTS[start],
                                        family, names=("host",), extra=relay_ini))
    else:
        players = add_args(make_players(root, host_port, client_port, frames, probe,
                                        STARTS[start], family))
    name = "%s, %s, %s, %s" % (name, pacer, start, FAMILIES[family][0])
    print("  %s: %d s of play ..." % (name, seconds), flush=True)
    started = time.time()
    opened = (float("nan"), float("nan"))
    try:
        if turn:
            def make_clients(address, port):
                return add_args(make_players(root, host_port, port, frames, probe, STARTS[start],
                                             family, names=("client1", "client2"),
                                             address=address))
            rc, players, opened = run_relay_session(players[0], make_clients, frames,
                                                    1000 + index, seconds * 6 + 120)
        else:
            rc = e2elib.run_session(players, frames, seed=1000 + index,
                                    frame_timeout=seconds * 6 + 120)
    finally:
        relayed = relay.stop() if relay else None
    figures = {p.name: frame_figures(p.path("frame_times.txt"), frames) for p in players}
    # Whether the three games played the same game: the first frame whose
    # log line differs between the PCs (0: none).
    difference = e2elib.first_difference([p.frames() for p in players], frames)
    for f in figures.values():
        f["differs_at"] = difference[0] if difference else 0
    for f in figures.values():
        f["relay_late"] = relayed["late_ms"] if relayed else 0.0
    for p in players:
        figures[p.name].update(pace_figures(p))
        f = figures[p.name]
        f["input_wait"] = f["wait_share"] - f["held"] if f["held"] == f["held"] else f["wait_share"]
    host = figures["host"]
    host["opened"], host["opened_click"] = opened
    print("  %s: done in %.0f s, exit codes %s, host bytes per frame %s UDP payload, %s with"
          " headers%s" % (
              name, time.time() - started, rc, host["payload"], host["wire"],
              ", relay sent %d dropped %d held %d, each sent at most %.1f ms after due" % (
                  relayed["sent"], relayed["dropped"], relayed["held"], relayed["late_ms"])
              if relayed else "") +
          (", relayed address %.3f s after the accepting line, %.3f s after the click" % opened
           if turn else ""),
          flush=True)
    return figures


def beside_direct(runs):
    """The runs with each relay run moved right after the direct run of its
    variant (the last family's), when direct runs too."""
    relay = [r for r in runs if r[2] == TURN]
    direct = [r for r in runs if r[1] == "direct"]
    if not relay or not direct:
        return runs
    ordered = [r for r in runs if r[2] != TURN]
    for r in relay:
        same = [k for k, d in enumerate(ordered) if d[1] == "direct" and d[4:6] == r[4:6]]
        ordered.insert(same[-1] + 1 if same else len(ordered), r)
    return ordered


def print_direct_vs_relay(runs, figures):
    """Variant by variant, direct beside relay: frames over twice the
    budget per PC, the host's datagrams and UDP payload per frame (sent +
    received = both) and the relay's opening."""
    pairs = [(r, f) for r, f in zip(runs, figures) if r[1] in ("direct", "relay")]
    if not any(r[1] == "relay" for r, _ in pairs) or not any(r[1] == "direct" for r, _ in pairs):
        return
    print()
    print("direct vs relay (host: per frame from frame 4 on, sent+received=both)")
    print("%-40s%-20s%-22s%-26s%s" % ("", "> %.1f ms h/c1/c2" % (2 * BUDGET_MS),
                                      "host datagrams", "host bytes UDP payload",
                                      "relay opened (s): after accepting / click"))
    for (i, name, _, _, pacer, start, family), f in sorted(
            pairs, key=lambda p: (p[0][4], p[0][5], p[0][1] == "relay", p[0][6])):
        print("%-40s%-20s%-22s%-26s%s" % (
            "%s, %s, %s, %s" % (name, pacer, start, FAMILIES[family][0]),
            "%d/%d/%d" % tuple(f[pc]["over2x"] for pc in ("host", "client1", "client2")),
            f["host"]["datagrams"], f["host"]["payload"],
            "%.3f / %.3f" % (f["host"]["opened"], f["host"]["opened_click"])
            if name == "relay" else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--out", default=os.path.join(SOURCE, "build", "bench-e2e-session"))
    ap.add_argument("--only", default=None, help="conditions by name, separated by commas")
    ap.add_argument("--trace", action="store_true",
                    help="write every relayed datagram to relay_trace.txt")
    ap.add_argument("--pacers", default=",".join(PACERS), help="absolute, refresh")
    ap.add_argument("--starts", default=",".join(STARTS), help="fixed 3, suggested")
    ap.add_argument("--jobs", type=int, default=1, help="sessions at a time")
    ap.add_argument("--family", default="4", choices=("4", "6", "both"),
                    help="clients join on 127.0.0.1 (4), on ::1 (6), or each variant on both")
    args = ap.parse_args()
    probe = probe_path()
    out = fresh_folder(args.out)
    print("Three-player session, %d s at %d frames per second, per condition:" %
          (args.seconds, FPS), flush=True)
    only = args.only.split(",") if args.only else None
    pacers = args.pacers.split(",")
    starts = args.starts.split(",")
    families = list(FAMILIES) if args.family == "both" else [args.family]
    # The families of a variant one after the other, so that with --jobs 2
    # they run side by side on the same load.
    runs = [(i, name, impairment, late_ms, pacer, start, family)
            for i, (name, impairment, late_ms) in enumerate(CONDITIONS)
            if not only or name in only for pacer in pacers for start in starts
            for family in (["4"] if impairment == TURN else families)]
    if any(r[2] == TURN for r in runs) and not shutil.which("turnserver"):
        print("  relay: left out, turnserver (coturn) is not installed", flush=True)
        runs = [r for r in runs if r[2] != TURN]
    if any(r[2] == TURN for r in runs) and families != ["4"]:
        print("  relay: over 127.0.0.1 only (the TURN server and its relayed addresses are"
              " IPv4), whatever --family says", flush=True)
    runs = beside_direct(runs)
    turn = TurnServer(os.path.join(out, "turnserver")) if any(r[2] == TURN for r in runs) else None
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = [pool.submit(run_condition, i, name, imp, late, args.seconds, out, probe,
                                   args.trace, pacer, start, family)
                       for i, name, imp, late, pacer, start, family in runs]
            figures = [f.result() for f in futures]
    finally:
        if turn:
            turn.stop()
    rows = [("frames played", "frames", "%d"), ("start: longest wait, frames 0-3 (ms)", "first_wait", "%.0f"),
            ("frame time median (ms)", "median", "%.1f"),
            ("frame time p99 (ms)", "p99", "%.1f"), ("frame time max (ms)", "max", "%.1f"),
            ("frames > %.1f ms" % (2 * BUDGET_MS), "over2x", "%d"),
            ("frames > %.1f ms after 1st s" % (2 * BUDGET_MS), "over2x_late", "%d"),
            ("frames > 100 ms", "over100", "%d"),
            ("waiting, share of time (%)", "wait_share", "%.1f"),
            ("waiting, median share (%)", "wait_median", "%.1f"),
            ("held back by the balance (%)", "held", "%.1f"),
            ("waiting for inputs (%)", "input_wait", "%.1f"),
            ("delay at the end of play", "delay", "%s"),
            ("mean frame advantage (ms)", "advantage", "%s"),
            ("relay: sent after due, max (ms)", "relay_late", "%.1f"),
            ("first frame the PCs differ (0: none)", "differs_at", "%d")] + TRAFFIC_ROWS
    done = {}
    for (i, name, _, _, pacer, start, family), f in zip(runs, figures):
        column = "%s, %s" % (pacer, start)
        if len(families) > 1:
            column += ", " + FAMILIES[family][0]
        done.setdefault(name, []).append((column, f))
    width = max([20] + [len(c) + 2 for columns in done.values() for c, _ in columns])
    for name, columns in done.items():
        print()
        print(name)
        print_table([c for c, _ in columns], [f for _, f in columns], rows, width, 50)
    print_direct_vs_relay(runs, figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
