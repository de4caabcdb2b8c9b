#!/usr/bin/env python3
"""The host's router port in a router lab (see routerlab.py).

    test_router_lab.py CASE     CASE: upnp, natpmp, norouter, behindnat, held, launcher, inplay,
                                      mape, pinhole, nocontrol, launcher6, renewal

Each case makes its own lab and removes it. Before anything is built, the
machine is probed for what the case needs (root, a network namespace that
can be made and entered, nftables, miniupnpd; a case that needs more, a
relay server or IPv6, names routerlab.need_turnserver or need_ipv6 in NEEDS);
where something is missing the case prints one line "SKIP router lab CASE:
reason" and exits with 77, which CTest counts as skipped. Figures (how long the mapping took,
the lobby's Status gaps) are printed as FIGURE lines; they are not judged.
"""
import os
import pathlib
import re
import signal
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import routerlab  # noqa: E402
from routerlab import LAN_HOST, LAN_OTHER  # noqa: E402
from labwindow import game_folder, ini_text, log_reader, overlaps, start_window, wait_for  # noqa: E402

BIN = pathlib.Path(os.environ.get("MLO_BIN", routerlab.ROOT / "build" / "bin"))
NETCHECK = BIN / "mlo_netcheck.exe"
SKIPPED = 77
FRAMES = 300
PORT = 25300

# The launcher's lines (see dll/launcher/PortMapText.h).
OPENED = "\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u958b\u304d\u307e\u3057\u305f\u3002"
NO_ROUTER = "\uff08\u5fdc\u7b54\u3059\u308b\u30eb\u30fc\u30bf\u30fc\u304c\u3042\u308a\u307e\u305b\u3093\uff09"
REFUSED = "\uff08\u30eb\u30fc\u30bf\u30fc\u304c\u62d2\u5426\u3057\u307e\u3057\u305f"
TAKEN = "\u306f\u5225\u306ePC\u304c\u4f7f\u7528\u3057\u3066\u3044\u307e\u3059"
BY_HAND = "\u3092\u3053\u306ePC\u306b\u8ee2\u9001\u3057\u3066\u304f\u3060\u3055\u3044\u3002"
UNREACHABLE = "\u53c2\u52a0\u8005\u306f\u3053\u306e\u30db\u30b9\u30c8\u306b\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\u3002"
FRIENDS_ENTER = "\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a"

# The window cases' mlo.ini: a host that maps its port, with its log.
OPTIONS = {"LogFile": 1, "Caution": 0}
LAUNCHER_INI = ini_text(Network={"IsHost": 1, "Port": "{port}", "PortMapping": 1}, Option=OPTIONS)


class Program:
    """A Windows program in the lab whose output lines are kept with the
    time each arrived."""

    def __init__(self, lab, key, *args, stdin=None):
        self.prefix = lab.prefix(key)
        self.proc = lab.start(key, self.prefix, NETCHECK, *args, stdin=stdin)
        self.started = time.monotonic()
        self.lines = []  # (seconds since start, text)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic() - self.started, line.rstrip("\r\n")))

    def text(self):
        with self.lock:
            return [text for _, text in self.lines]

    def wait_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for at, text in self.lines:
                    if re.search(pattern, text):
                        return at, text
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError(f"no line /{pattern}/ within {timeout} s:\n" + "\n".join(self.text()))

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def finish(self, timeout):
        try:
            code = self.proc.wait(timeout)
        except Exception:
            self.proc.kill()
            raise AssertionError("did not end:\n" + "\n".join(self.text()))
        self.reader.join(5)
        return code

    def after(self, pattern):
        """The lines after the first one matching pattern."""
        texts = self.text()
        for i, text in enumerate(texts):
            if re.search(pattern, text):
                return texts[i + 1:]
        return []


def check(condition, message, *programs):
    if not condition:
        details = "\n".join("--- output:\n" + "\n".join(p.text()) for p in programs)
        raise AssertionError(message + "\n" + details)


def digest(program):
    _, line = program.wait_line(r"^DIGEST ", 5)
    return line.split()[1]


def mapping(program, timeout=10):
    at, line = program.wait_line(r"^MAPPING ", timeout)
    return line, int(re.search(r"ms=(\d+)", line).group(1)), program.after(r"^MAPPING ")


def ours(listing, port):
    return [m for m in listing if f" {port}->{LAN_HOST}:{port} " in m and "MarrowlanternOnline" in m]


def play_through_router(lab, method):
    """The host maps with watchers on; a friend and a watcher outside reach
    the router's address, a friend on the LAN joins the host directly (before
    the mapping, so that its Status pace shows while the router is asked),
    and all four play FRAMES frames alike."""
    neighbour = Program(lab, "lan2", "join", LAN_HOST, str(PORT), "--frames", str(FRAMES))
    time.sleep(1.0)
    host = Program(lab, "lan", "host", str(PORT), "3", "--map", "--watchers", "1", "--frames", str(FRAMES),
                   stdin=routerlab.subprocess.PIPE)
    line, ms, lines = mapping(host)
    check(line.startswith(f"MAPPING {lab.router_outside}:{PORT} {method} ports={PORT},{PORT + 1}"), line, host)
    check(any(OPENED in t for t in lines) and any(f"{FRIENDS_ENTER}{lab.router_outside}:{PORT}" in t
                                                   for t in lines), "no success lines", host)
    print(f"FIGURE {method}: mapping line {ms} ms after the host started accepting")
    forwarded = lab.forwarded_ports()
    check(forwarded == {PORT, PORT + 1}, f"router forwards {forwarded}", host)
    if method == "upnp":
        listing = lab.upnp_list()
        for port in (PORT, PORT + 1):
            entry = ours(listing, port)
            check(len(entry) == 1, f"upnpc -l: {listing}", host)
            lease = int(entry[0].split()[-1])
            check(0 < lease <= 3600, f"lease {lease}", host)
    friend = Program(lab, "out", "join", lab.router_outside, str(PORT), "--frames", str(FRAMES))
    watcher = Program(lab, "out", "watch", lab.router_outside, str(PORT), "--frames", str(FRAMES))
    host.wait_line(rf"^EVENT PeerJoined .*{lab.friend_address}", 60)
    host.wait_line(r"^EVENT WatcherJoined", 60)
    # The LAN friend started first, but Wine may start it last on a loaded
    # machine: the start waits for it too.
    host.wait_line(rf"^EVENT PeerJoined peerAddress={re.escape(LAN_OTHER)} ", 60)
    host.send("start")
    everyone = (host, neighbour, friend, watcher)
    for p in everyone:
        check(p.finish(120) == 0, "a program failed", *everyone)
    digests = {digest(p) for p in everyone}
    check(len(digests) == 1, f"digests differ: {digests}", *everyone)
    print(f"PASS {method}: friend and watcher outside and a friend on the LAN played {FRAMES} frames, "
          f"digest {digests.pop()}")
    print_status_pace(method, host, neighbour, ms)
    check(lab.forwarded_ports() == set(), f"left behind: {lab.forwarded_ports()}", host)
    if method == "upnp":
        check(lab.upnp_list() == [], f"left behind: {lab.upnp_list()}", host)
    print(f"PASS {method}: nothing forwarded after the session")


def print_status_pace(name, host, friend, mapped_ms):
    """The LAN friend's gaps between Status datagrams, those while the host
    asked its router apart."""
    with friend.lock:
        seen = [at for at, text in friend.lines if text.startswith(("EVENT JoinAccepted", "EVENT HostStatus"))]
    mapped = host.started + mapped_ms / 1000.0 - friend.started
    during = [round((b - a) * 1000) for a, b in zip(seen, seen[1:]) if a < mapped]
    after = [round((b - a) * 1000) for a, b in zip(seen, seen[1:]) if a >= mapped]
    print(f"FIGURE {name}: the LAN friend's Status gaps (ms) while the router was asked: {during}; after: {after}")
    return during + after


def case_upnp(work):
    with routerlab.Lab(work, natpmp=False) as lab:
        play_through_router(lab, "upnp")


def case_natpmp(work):
    with routerlab.Lab(work, upnp=False) as lab:
        play_through_router(lab, "natpmp")


def case_norouter(work):
    """No daemon: the failure is told within a few seconds; a friend on the
    LAN joins and plays as ever, the Status pace unchanged meanwhile."""
    with routerlab.Lab(work, daemon=False) as lab:
        # The friend asks first, so that it is in the lobby while the host's
        # router discovery runs.
        friend = Program(lab, "lan2", "join", LAN_HOST, str(PORT), "--frames", str(FRAMES))
        time.sleep(1.0)
        host = Program(lab, "lan", "host", str(PORT), "2", "--map", "--watchers", "0", "--frames", str(FRAMES),
                       stdin=routerlab.subprocess.PIPE)
        line, ms, lines = mapping(host, timeout=15)
        check(line.startswith(f"MAPPING none no-router method=none ports={PORT} "), line, host)
        check(any(NO_ROUTER in t for t in lines) and any(f"UDP\u30dd\u30fc\u30c8 {PORT} {BY_HAND}" in t
                                                          for t in lines), "no failure lines", host)
        check(ms < 3000, f"told after {ms} ms", host)
        print(f"FIGURE norouter: failure told {ms} ms after the host started accepting")
        host.wait_line(r"^EVENT PeerJoined", 60)
        time.sleep(2.5)  # Status passes while nothing else happens
        host.send("start")
        for p in (host, friend):
            check(p.finish(120) == 0, "a program failed", host, friend)
        check(digest(host) == digest(friend), "digests differ", host, friend)
        gaps = print_status_pace("norouter", host, friend, ms)
        check(len(gaps) >= 3, f"Status seen {len(gaps) + 1} times", friend)
        print("PASS norouter: failure told, LAN friend played")


def case_behindnat(work):
    """The router's outside address is shared (100.64.0.0/10): friends
    cannot reach this host, and the host is told so."""
    with routerlab.Lab(work, outside=routerlab.SHARED_OUTSIDE) as lab:
        host = Program(lab, "lan", "host", str(PORT), "2", "--map", "--start-after", "2")
        line, ms, lines = mapping(host)
        check(line.startswith("MAPPING none behind-nat "), line, host)
        check(any(UNREACHABLE in t for t in lines), "no unreachable line", host)
        host.finish(60)
        check(lab.forwarded_ports() == set(), "something forwarded", host)
        print("PASS behindnat: " + " / ".join(lines[:2]))


def case_held(work):
    """Refusals and the mappings of others: a port the router refuses, a port
    another PC holds (never overwritten), and a killed game's mapping, which
    keeps a lease of at most an hour and is replaced at the next start."""
    with routerlab.Lab(work, natpmp=False) as lab:
        other = PORT + 10
        added = lab.upnp_add("lan2", LAN_OTHER, other)
        before = [m.rsplit(" ", 1)[0] for m in lab.upnp_list() if f" {other}->{LAN_OTHER}:{other} " in m]
        check(len(before) == 1, f"the other PC's mapping was not made: {added}")

        taken = Program(lab, "lan", "host", str(other), "2", "--map", "--watchers", "0", "--start-after", "2")
        line, _, lines = mapping(taken)
        check(line.startswith(f"MAPPING none taken method=upnp ports={other} failed={other} "), line, taken)
        check(any(f"{other} {TAKEN}" in t for t in lines), "no taken line", taken)
        taken.finish(60)
        after = [m.rsplit(" ", 1)[0] for m in lab.upnp_list() if f" {other}->" in m]
        check(after == before, f"the other PC's mapping changed: {after}", taken)
        print("PASS held: taken port told, the other PC's mapping intact: " + lines[0])

        refused = Program(lab, "lan", "host", "1000", "2", "--map", "--watchers", "0", "--start-after", "2")
        line, _, lines = mapping(refused)
        check(line.startswith("MAPPING none refused method=upnp ports=1000 failed=1000 code=606 "), line, refused)
        check(any(REFUSED in t for t in lines), "no refused line", refused)
        refused.finish(60)
        print("PASS held: refused port told: " + lines[0])

        crashed = Program(lab, "lan", "host", str(PORT), "2", "--map", "--watchers", "0")
        mapping(crashed)
        os.kill(crashed.proc.pid, signal.SIGKILL)  # the Wine process: no removal runs
        crashed.proc.wait(20)
        left = ours(lab.upnp_list(), PORT)
        check(len(left) == 1, f"a killed game's mapping: {lab.upnp_list()}")
        lease = int(left[0].split()[-1])
        check(0 < lease <= 3600, f"its lease {lease}")
        daemon_log = work / "miniupnpd.log"
        seen_before = len(daemon_log.read_text(errors="replace"))
        again = Program(lab, "lan", "host", str(PORT), "2", "--map", "--watchers", "0", "--start-after", "8")
        line, _, _ = mapping(again)
        check(line.startswith(f"MAPPING {lab.router_outside}:{PORT} upnp"), line, again)
        now = ours(lab.upnp_list(), PORT)
        check(len(now) == 1 and len(lab.upnp_list()) == 2, f"after the next start: {lab.upnp_list()}", again)
        told = daemon_log.read_text(errors="replace")[seen_before:]
        replaced = re.search(r"#DeletePortMapping.*AddPortMapping: ext port %d to %s" % (PORT, LAN_HOST), told,
                             re.S)
        check(replaced is not None, "the leftover was not removed before the new mapping:\n" + told, again)
        again.finish(60)
        check(ours(lab.upnp_list(), PORT) == [], f"left behind: {lab.upnp_list()}", again)
        print(f"PASS held: killed game's mapping kept lease {lease} s, replaced at the next start, "
              "removed at its end")


# A line that owns one block of 16 outside ports (MAP-E): the host's own port
# lies outside it. miniupnpd's NAT-PMP walks up one port at a time from the
# one asked for, checking each, so its block lies just above the host's port.
MAPE_PORT = 25600
MAPE_BLOCK = (25520, 25535)
MAPE_NATPMP_PORT = 25610
MAPE_NATPMP_BLOCK = (25616, 25631)
PINHOLE_PORT = 25700
PINHOLE_FRAMES = 600
NOCONTROL_PORT = 25800
CHOSEN = "\u3053\u306e\u56de\u7dda\u3067\u306f\u30dd\u30fc\u30c8 "
IPV6_ENTERS = "IPv6\u306e\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a"
WHO_ENTERS = "IPv4\u306e\u53c2\u52a0\u8005\u306f "
NO_CONTROL = "\u3053\u306e\u30eb\u30fc\u30bf\u30fc\u306fIPv6\u30d5\u30a1\u30a4\u30a2\u30a6\u30a9\u30fc\u30eb\u306e\u8a2d\u5b9a\u306b"


def play_chosen_pair(lab, method, port, block):
    """The router refuses the host's port; it chooses a consecutive pair
    inside its block, the host tells it, and a friend and a watcher outside
    join through it and play FRAMES frames alike."""
    host = Program(lab, "lan", "host", str(port), "2", "--map", "--watchers", "1", "--frames", str(FRAMES),
                   stdin=routerlab.subprocess.PIPE)
    line, ms, lines = mapping(host, timeout=15)
    found = re.match(rf"MAPPING {re.escape(lab.router_outside)}:(\d+) {method} ports=(\d+),(\d+) ms=\d+ "
                     rf"local={port},{port + 1}$", line)
    check(found is not None, line, host)
    chosen, players, watchers = (int(v) for v in found.groups())
    check(chosen == players and watchers == players + 1 and block[0] <= players and watchers <= block[1],
          f"not a pair inside {block}: {line}", host)
    check(any(f"{FRIENDS_ENTER}{lab.router_outside}:{chosen}" == t for t in lines), "not told the router's port", host)
    check(any(t.startswith(f"{CHOSEN}{port} ") for t in lines), "not told that the router chose", host)
    check(lab.forwarded_ports() == {chosen, chosen + 1}, f"router forwards {lab.forwarded_ports()}", host)
    print(f"FIGURE mape {method}: the router chose {chosen},{chosen + 1} for {port},{port + 1} in {ms} ms")
    friend = Program(lab, "out", "join", lab.router_outside, str(chosen), "--frames", str(FRAMES))
    watcher = Program(lab, "out", "watch", lab.router_outside, str(chosen), "--frames", str(FRAMES))
    host.wait_line(rf"^EVENT PeerJoined .*{lab.friend_address}", 60)
    host.wait_line(r"^EVENT WatcherJoined", 60)
    host.send("start")
    everyone = (host, friend, watcher)
    for p in everyone:
        check(p.finish(120) == 0, "a program failed", *everyone)
    digests = {digest(p) for p in everyone}
    check(len(digests) == 1, f"digests differ: {digests}", *everyone)
    check(lab.forwarded_ports() == set(), f"left behind: {lab.forwarded_ports()}", host)
    if method == "upnp":
        check(lab.upnp_list() == [], f"left behind: {lab.upnp_list()}", host)
    print(f"PASS mape {method}: friend and watcher joined through {lab.router_outside}:{chosen} and played "
          f"{FRAMES} frames, digest {digests.pop()}; nothing forwarded after")


def killed_chosen_pair(lab, port):
    """A killed game's router-chosen pair stays (the lease runs); the next
    start finds it in the router's table and replaces it, not doubles it,
    and its end removes the pair."""
    crashed = Program(lab, "lan", "host", str(port), "2", "--map", "--watchers", "1")
    line, _, _ = mapping(crashed, timeout=15)
    os.kill(crashed.proc.pid, signal.SIGKILL)  # the Wine process: no removal runs
    crashed.proc.wait(20)
    left = lab.forwarded_ports()
    check(len(left) == 2 and len(lab.upnp_list()) == 2, f"a killed game's pair: {left} {lab.upnp_list()}")
    daemon_log = lab.work / "miniupnpd.log"
    seen_before = len(daemon_log.read_text(errors="replace"))
    again = Program(lab, "lan", "host", str(port), "2", "--map", "--watchers", "1", "--start-after", "4")
    line, _, _ = mapping(again, timeout=15)
    check(re.match(rf"MAPPING {re.escape(lab.router_outside)}:\d+ upnp ", line) is not None, line, again)
    check(len(lab.upnp_list()) == 2, f"after the next start: {lab.upnp_list()}", again)
    told = daemon_log.read_text(errors="replace")[seen_before:]
    removed = [int(p) for p in re.findall(r"DeletePortMapping: external port: (\d+),", told.split("AddAnyPortMapping")[0])]
    check(sorted(removed) == sorted(left), f"the leftover pair was not removed before the router chose again:\n{told}",
          again)
    again.finish(60)
    check(lab.upnp_list() == [] and lab.forwarded_ports() == set(), f"left behind: {lab.upnp_list()}", again)
    print(f"PASS mape upnp: a killed game's pair {sorted(left)} replaced at the next start, removed at its end")


def case_mape(work):
    for name in ("upnp", "natpmp"):
        (work / name).mkdir()
    with routerlab.DualLab(work / "upnp", outside_ports=MAPE_BLOCK, natpmp=False) as lab:
        play_chosen_pair(lab, "upnp", MAPE_PORT, MAPE_BLOCK)
        # miniupnpd gives the port of its block nearest the one suggested, its
        # top one here, whose next one is outside the block: that pair was
        # given back before the one played through was asked for.
        told = (work / "upnp" / "miniupnpd.log").read_text(errors="replace")
        check(f"DeletePortMapping: external port: {MAPE_BLOCK[1]}," in told,
              "the refused pair's first port was not given back")
        killed_chosen_pair(lab, MAPE_PORT)
    with routerlab.DualLab(work / "natpmp", outside_ports=MAPE_NATPMP_BLOCK, upnp=False) as lab:
        play_chosen_pair(lab, "natpmp", MAPE_NATPMP_PORT, MAPE_NATPMP_BLOCK)


def pinhole_line(program, timeout=15):
    _, line = program.wait_line(r"^PINHOLE ", timeout)
    return line, program.after(r"^PINHOLE ")


def case_pinhole(work):
    """The router's IPv6 firewall drops new inbound IPv6: a friend outside
    with IPv6 only cannot join the dual-stack host. With --map the host opens
    pinholes for its global address (asked from that address); the IPv6
    friend, a watcher over IPv6 and an IPv4 friend through the mapping then
    play PINHOLE_FRAMES frames alike, and at the end the pinholes are gone."""
    with routerlab.DualLab(work, ipv6=True, natpmp=False) as lab:
        address = routerlab.LAN6_HOST
        closed = Program(lab, "lan", "host", str(PINHOLE_PORT), "2", "--watchers", "0")
        early = Program(lab, "out6", "join", address, str(PINHOLE_PORT))
        early.wait_line(r"^EVENT PeerTimedOut", 30)
        check(not any(t.startswith("EVENT PeerJoined") for t in closed.text()), "joined before the pinhole",
              closed, early)
        early.finish(30)
        os.kill(closed.proc.pid, signal.SIGKILL)
        closed.proc.wait(20)
        print("PASS pinhole: the IPv6 friend's join is dropped by the router before any pinhole")

        host = Program(lab, "lan", "host", str(PINHOLE_PORT), "3", "--map", "--watchers", "1", "--frames",
                       str(PINHOLE_FRAMES), stdin=routerlab.subprocess.PIPE)
        line, _, _ = mapping(host)
        check(line.startswith(f"MAPPING {lab.router_outside}:{PINHOLE_PORT} upnp "), line, host)
        line, lines = pinhole_line(host)
        check(re.match(rf"PINHOLE \[{re.escape(address)}\]:{PINHOLE_PORT} upnp "
                       rf"ports={PINHOLE_PORT},{PINHOLE_PORT + 1} ms=\d+$", line) is not None, line, host)
        check(any(t == f"{IPV6_ENTERS}[{address}]:{PINHOLE_PORT}" for t in lines), "no IPv6 address line", host)
        check(any(t.startswith(f"{WHO_ENTERS}{lab.router_outside}:{PINHOLE_PORT}") for t in lines),
              "no line of who enters what", host)
        held = lab.pinholes()
        check(held == {(address, PINHOLE_PORT), (address, PINHOLE_PORT + 1)}, f"pinholes {held}", host)
        friend6 = Program(lab, "out6", "join", address, str(PINHOLE_PORT), "--frames", str(PINHOLE_FRAMES))
        watcher6 = Program(lab, "out6", "watch", address, str(PINHOLE_PORT), "--frames", str(PINHOLE_FRAMES))
        friend4 = Program(lab, "out", "join", lab.router_outside, str(PINHOLE_PORT), "--frames", str(PINHOLE_FRAMES))
        host.wait_line(rf"^EVENT PeerJoined .*{re.escape(lab.friend_only6)}", 60)
        host.wait_line(rf"^EVENT PeerJoined .*{re.escape(lab.friend_address)}", 60)
        host.wait_line(rf"^EVENT WatcherJoined .*{re.escape(lab.friend_only6)}", 60)
        host.send("start")
        everyone = (host, friend6, watcher6, friend4)
        for p in everyone:
            check(p.finish(180) == 0, "a program failed", *everyone)
        digests = {digest(p) for p in everyone}
        check(len(digests) == 1, f"digests differ: {digests}", *everyone)
        check(lab.pinholes() == set(), f"pinholes left: {lab.pinholes()}", host)
        check(lab.forwarded_ports() == set(), f"left behind: {lab.forwarded_ports()}", host)
        print(f"PASS pinhole: {line}; the IPv6 friend, the IPv6 watcher and the IPv4 friend played "
              f"{PINHOLE_FRAMES} frames, digest {digests.pop()}; pinholes closed at the end")

        # A killed game's pinholes run out with their lease; the next
        # start's own are the same ones, and its end closes them.
        crashed = Program(lab, "lan", "host", str(PINHOLE_PORT), "2", "--map", "--watchers", "1")
        pinhole_line(crashed)
        os.kill(crashed.proc.pid, signal.SIGKILL)
        crashed.proc.wait(20)
        check(lab.pinholes() == held, f"a killed game's pinholes: {lab.pinholes()}")
        again = Program(lab, "lan", "host", str(PINHOLE_PORT), "2", "--map", "--watchers", "1", "--start-after", "4")
        line, _ = pinhole_line(again)
        check(line.startswith(f"PINHOLE [{address}]:{PINHOLE_PORT} upnp "), line, again)
        check(lab.pinholes() == held, f"pinholes after the next start: {lab.pinholes()}", again)
        again.finish(60)
        check(lab.pinholes() == set(), f"pinholes left after the next start's end: {lab.pinholes()}", again)
        print("PASS pinhole: a killed game's pinholes taken over by the next start and closed at its end")


RENEW_PORT = 25950
RENEW_NATPMP_PORT = 25612
RENEW_LEASE = 10


def keeps_leases(lab, method, port, pinholes):
    """A host asks for leases of RENEW_LEASE seconds: past two of them its
    router-chosen pair (and its pinholes) are still there, renewed on the
    same ports, and removed at its end."""
    host = Program(lab, "lan", "host", str(port), "2", "--map", "--lease", str(RENEW_LEASE), "--watchers", "1",
                   "--start-after", str(2 * RENEW_LEASE + 4))
    line, _, _ = mapping(host, timeout=15)
    found = re.match(rf"MAPPING {re.escape(lab.router_outside)}:(\d+) {method} ", line)
    check(found is not None, line, host)
    chosen = int(found.group(1))
    if pinholes:
        pinhole_line(host)
    opened = lab.pinholes()
    time.sleep(2 * RENEW_LEASE + 1)
    check(lab.forwarded_ports() == {chosen, chosen + 1}, f"after two leases: {lab.forwarded_ports()}", host)
    check(lab.pinholes() == opened and len(opened) == (2 if pinholes else 0), f"pinholes {lab.pinholes()}", host)
    told = (lab.work / "miniupnpd.log").read_text(errors="replace")
    if method == "upnp":
        renewals = told.count(f"AddPortMapping: ext port {chosen} to {LAN_HOST}:{port} ")
    else:
        renewals = told.count(f"NAT-PMP port mapping request : {chosen}->{LAN_HOST}:{port} ")
    check(renewals >= 2, f"the pair renewed {renewals} times on its port:\n{told[-3000:]}", host)
    if pinholes:
        updated = told.count("UpdatePinhole")
        check(updated >= 2, f"pinholes renewed {updated} times", host)
    host.finish(60)
    check(lab.forwarded_ports() == set() and lab.pinholes() == set(), "left behind after the end", host)
    print(f"PASS renewal {method}: {chosen},{chosen + 1} kept past two leases of {RENEW_LEASE} s "
          f"({renewals} renewals{', pinholes too' if pinholes else ''}), removed at the end")


def case_renewal(work):
    for name in ("upnp", "natpmp"):
        (work / name).mkdir()
    with routerlab.DualLab(work / "upnp", outside_ports=MAPE_BLOCK, ipv6=True, natpmp=False) as lab:
        keeps_leases(lab, "upnp", RENEW_PORT, pinholes=True)
    with routerlab.DualLab(work / "natpmp", outside_ports=MAPE_NATPMP_BLOCK, upnp=False) as lab:
        keeps_leases(lab, "natpmp", RENEW_NATPMP_PORT, pinholes=False)


def case_nocontrol(work):
    """A router that forwards IPv6 through its firewall but offers no IPv6
    firewall control (IGD 1, IPv6 off in miniupnpd): the host is told so,
    and IPv4 goes on as before: a friend joins through the mapping and plays."""
    with routerlab.DualLab(work, ipv6=True, firewall_control=False, natpmp=False) as lab:
        host = Program(lab, "lan", "host", str(NOCONTROL_PORT), "2", "--map", "--watchers", "0", "--frames",
                       str(FRAMES), stdin=routerlab.subprocess.PIPE)
        line, _, _ = mapping(host)
        check(line.startswith(f"MAPPING {lab.router_outside}:{NOCONTROL_PORT} upnp ports={NOCONTROL_PORT} "), line,
              host)
        line, lines = pinhole_line(host)
        check(line.startswith(f"PINHOLE none no-control ports={NOCONTROL_PORT} "), line, host)
        check(any(t.startswith(NO_CONTROL) for t in lines), "no line for the missing control", host)
        check(lab.pinholes() == set(), f"pinholes {lab.pinholes()}", host)
        friend = Program(lab, "out", "join", lab.router_outside, str(NOCONTROL_PORT), "--frames", str(FRAMES))
        host.wait_line(rf"^EVENT PeerJoined .*{lab.friend_address}", 60)
        host.send("start")
        for p in (host, friend):
            check(p.finish(120) == 0, "a program failed", host, friend)
        check(digest(host) == digest(friend), "digests differ", host, friend)
        check(lab.forwarded_ports() == set(), f"left behind: {lab.forwarded_ports()}", host)
        print(f"PASS nocontrol: {line}; the IPv4 friend played {FRAMES} frames through the mapping")


def case_launcher(work):
    """The connection window in the lab: the host ticks the box, presses 接続,
    the log shows the address friends enter, the copy button replaces the
    box, 切断 removes the mapping. Screenshot kept as an artifact."""
    with routerlab.Lab(work, natpmp=False) as lab:
        game_dir = game_folder(work, "game", LAUNCHER_INI.format(port=PORT))
        game, display = start_window(lab, game_dir)
        try:
            controls = wait_for(lambda: (lambda c: c if 0x4006 in c else None)(display.controls()), 90,
                                "the connection window")
            box = controls[0x400B][0]
            check(box["text"] == "\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u81ea\u52d5\u3067\u958b\u304f"
                  and box["visible"], f"check box {box}")
            shown = [c for each in controls.values() for c in each if c["visible"]]
            check(not overlaps(shown), f"controls overlap: {overlaps(shown)}")
            read_log = log_reader(game_dir)
            pressed = time.monotonic()  # the click itself (xdotool in the lab) is counted in
            display.click(controls[0x4006][0])
            wait_for(lambda: FRIENDS_ENTER in read_log(), 15, "the mapping line in mlo.log")
            print(f"FIGURE launcher: mapping line in mlo.log {(time.monotonic() - pressed) * 1000:.0f} ms after "
                  "the click on 接続 began (log polled every 50 ms)")
            check(f"{FRIENDS_ENTER}{lab.router_outside}:{PORT}" in read_log(), read_log())
            controls = wait_for(lambda: (lambda c: c if c[0x400C][0]["visible"] else None)(display.controls()), 10,
                                "the copy button")
            check(not controls[0x400B][0]["visible"], "the check box is still shown beside the copy button")
            shown = [c for each in controls.values() for c in each if c["visible"]]
            check(not overlaps(shown), f"controls overlap: {overlaps(shown)}")
            shot = display.screenshot("portmap_launcher.png")
            print(f"ARTIFACT {shot}")
            display.click(controls[0x400C][0])
            copied = "\uff08" + f"{lab.router_outside}:{PORT}" + "\uff09"
            wait_for(lambda: copied in read_log(), 10, "the copy line")
            display.click(controls[0x4007][0])
            wait_for(lambda: lab.upnp_list() == [], 10, "the mapping removed after 切断")
            print("PASS launcher: mapped from the window, address copied, mapping removed at 切断")

            # The same window once more with a router that speaks NAT-PMP only.
            lab.restart_daemon(upnp=False, natpmp=True)
            wait_for(lambda: (lambda c: c if c[0x400B][0]["visible"] and c[0x4006][0]["visible"] else None)(
                display.controls()), 10, "the idle window with its check box")
            lines_before = read_log().count(FRIENDS_ENTER)
            pressed = time.monotonic()  # the click itself (xdotool in the lab) is counted in
            display.click(controls[0x4006][0])
            wait_for(lambda: read_log().count(FRIENDS_ENTER) > lines_before, 15, "the NAT-PMP mapping line")
            print(f"FIGURE launcher: NAT-PMP mapping line in mlo.log {(time.monotonic() - pressed) * 1000:.0f} ms "
                  "after the click on 接続 began")
            check(lab.forwarded_ports() == {PORT, PORT + 1}, f"router forwards {lab.forwarded_ports()}")
            display.click(controls[0x4007][0])
            wait_for(lambda: lab.forwarded_ports() == set(), 10, "the NAT-PMP mapping removed after 切断")
            print("PASS launcher: NAT-PMP mapping from the window, removed at 切断")
        finally:
            game.kill()
            game.wait(20)
            display.close()


LAUNCHER6_PORT = 25900


def case_launcher6(work):
    """The connection window on a MAP-E-like line with IPv6: the log tells
    the router's chosen port, the pinhole's address and who enters which;
    the copy button copies the router's address and port; 切断 removes the
    pair and the pinholes. Screenshot kept as an artifact."""
    with routerlab.DualLab(work, outside_ports=MAPE_BLOCK, ipv6=True, natpmp=False) as lab:
        game_dir = game_folder(work, "game", LAUNCHER_INI.format(port=LAUNCHER6_PORT))
        game, display = start_window(lab, game_dir)
        try:
            controls = wait_for(lambda: (lambda c: c if 0x4006 in c else None)(display.controls()), 90,
                                "the connection window")
            read_log = log_reader(game_dir)
            display.click(controls[0x4006][0])
            wait_for(lambda: WHO_ENTERS in read_log(), 15, "the line of who enters what in mlo.log")
            text = read_log()
            chosen = re.search(rf"{FRIENDS_ENTER}{re.escape(lab.router_outside)}:(\d+)", text)
            check(chosen is not None and MAPE_BLOCK[0] <= int(chosen.group(1)) < MAPE_BLOCK[1], text)
            outside = f"{lab.router_outside}:{chosen.group(1)}"
            ipv6 = f"[{routerlab.LAN6_HOST}]:{LAUNCHER6_PORT}"
            for wanted in (f"{CHOSEN}{LAUNCHER6_PORT} ", f"{IPV6_ENTERS}{ipv6}", f"{WHO_ENTERS}{outside}\u3001"):
                check(wanted in text, f"no {wanted!r} in:\n{text}")
            check(text.index(FRIENDS_ENTER) < text.index(IPV6_ENTERS) < text.index(WHO_ENTERS),
                  f"lines out of order:\n{text}")
            controls = wait_for(lambda: (lambda c: c if c[0x400C][0]["visible"] else None)(display.controls()), 10,
                                "the copy button")
            shot = display.screenshot("portmap_launcher_ipv6.png")
            print(f"ARTIFACT {shot}")
            display.click(controls[0x400C][0])
            wait_for(lambda: "\uff08" + outside + "\uff09" in read_log(), 10, "the copy line")
            check(len(lab.pinholes()) == 2, f"pinholes {lab.pinholes()}")
            display.click(controls[0x4007][0])
            wait_for(lambda: lab.upnp_list() == [] and lab.pinholes() == set(), 10,
                     "the pair and the pinholes removed after 切断")
            print(f"PASS launcher6: router's port {outside} and IPv6 {ipv6} told, copied, removed at 切断")
        finally:
            game.kill()
            game.wait(20)
            display.close()


def stand_in(lab, work, name, key, args, network):
    """The stand-in game with mlo.dll in namespace key, its mlo.ini's Network
    section as given: returns (game, display, log reader) once started."""
    game_dir = game_folder(work, name, ini_text(Network=network, Option=OPTIONS))
    game, display = start_window(lab, game_dir, key, ("--log=frames.log", *args))
    return game, display, log_reader(game_dir)


def case_inplay(work):
    """A session that reached play, two games through the router: the mapping
    goes when play ends (the host's game runs on offline), and when the
    host's game itself closes in the middle of play."""
    accepted = "\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f\u3002"
    rounds = (("end of play", ["--playFrames=240", "--offlineFrames=1200"]),
              ("game closed in play", ["--playFrames=0", "--maxFrames=240"]))
    with routerlab.Lab(work, natpmp=False) as lab:
        for number, (what, args) in enumerate(rounds):
            running = []
            try:
                host = stand_in(lab, work, f"host{number}", "lan", args,
                                {"IsHost": 1, "Port": PORT, "PortMapping": 1})
                running.append(host)
                game, display, read_log = host
                find = lambda d, i: (lambda c: c if i in c else None)(d.controls())
                controls = wait_for(lambda: find(display, 0x4006), 90, "the host's connection window")
                display.click(controls[0x4006][0])
                wait_for(lambda: FRIENDS_ENTER in read_log(), 15, "the mapping line")
                friend = stand_in(lab, work, f"friend{number}", "out", ["--playFrames=0", "--maxFrames=0"],
                                  {"IsHost": 0, "Address": lab.router_outside, "Port": PORT})
                running.append(friend)
                theirs = wait_for(lambda: find(friend[1], 0x4006), 90, "the friend's connection window")
                friend[1].click(theirs[0x4006][0])
                wait_for(lambda: accepted in read_log(), 60, "the friend's join through the router")
                controls = wait_for(lambda: (lambda c: c if c[0x4009][0]["visible"] else None)(display.controls()),
                                    5, "ゲーム開始")
                time.sleep(0.5)
                display.click(controls[0x4009][0])
                check(len(ours(lab.upnp_list(), PORT)) == 1, f"not mapped: {lab.upnp_list()}")
                if number == 0:
                    wait_for(lambda: lab.upnp_list() == [], 90, "the mapping removed at the end of play")
                    check(game.poll() is None, "the host's game ended before the mapping went")
                else:
                    game.wait(120)
                    wait_for(lambda: lab.upnp_list() == [], 10, "the mapping removed when the game closed")
                print(f"PASS inplay: mapping removed, {what}")
            finally:
                for each_game, each_display, _ in running:
                    each_game.kill()
                    each_game.wait(20)
                    each_display.close()


# What a case needs beyond the lab itself (routerlab.need_*), probed first.
NEEDS = {"pinhole": (routerlab.need_ipv6,), "nocontrol": (routerlab.need_ipv6,),
         "launcher6": (routerlab.need_ipv6,), "renewal": (routerlab.need_ipv6,)}

CASES = {"upnp": case_upnp, "natpmp": case_natpmp, "norouter": case_norouter, "behindnat": case_behindnat,
         "held": case_held, "launcher": case_launcher, "inplay": case_inplay, "mape": case_mape,
         "pinhole": case_pinhole, "nocontrol": case_nocontrol, "launcher6": case_launcher6,
         "renewal": case_renewal}


def main(argv):
    if len(argv) != 2 or argv[1] not in CASES:
        print(__doc__)
        return 2
    try:
        for need in (routerlab.need_lab, *NEEDS.get(argv[1], ())):
            need()
    except routerlab.Skip as reason:
        print(f"SKIP router lab {argv[1]}: {reason}", flush=True)
        return SKIPPED
    work = routerlab.work_folder(argv[1])
    started = time.monotonic()
    CASES[argv[1]](work)
    print(f"FIGURE {argv[1]}: case took {time.monotonic() - started:.1f} s")
    routerlab.shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
