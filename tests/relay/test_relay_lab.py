#!/usr/bin/env python3
"""The relay in a carrier-NAT lab (routerlab.CarrierLab).

    test_relay_lab.py CASE     CASE: carrier, strict, play600, common, stopped

carrier: the host behind its router and a carrier NAT allocates on a coturn
server run from the sample configuration (docs/turnserver.conf: server-relay,
quotas, denied private peers); a friend behind a symmetric NAT of its own, with a
plain socket, cannot reach the host directly but reaches it at the relayed
address, and the host sees the friend's real outside address and answers
through the relay (a Send indication first, ChannelData once bound).
strict: the same server without server-relay; the host's self-test finds
that nothing from a stranger arrives.
The other three run mlo_netcheck host --relay behind the carrier NAT on the
sample configuration's server, for three players:
play600: a friend joins from behind its own NAT at the relayed address, a
watcher from behind the same NAT at the relayed address, another PC of the
host's LAN straight at the host: 600 frames, one digest on all four, and
the server holds no allocation afterwards. The PASS line gives the time from
the host's ACCEPTING line to its RELAY line.
common: the peer built to the common protocol alone (tests/support/
common_peer.py) joins from behind the friend's NAT at the relayed address
and plays with the host and the LAN friend: one digest on all three.
stopped: the relay server is killed during play; the host times the relayed
friend out and plays on with the LAN friend (one digest on both), the
relayed friend's datagrams are refused by the server's machine, which it
reads as the host gone, and every program ends within a bound.

Where the lab cannot be made (not root, no namespaces, no turnserver) it
prints one SKIP line and exits with 77."""
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "portmap"))
import routerlab  # noqa: E402

BIN = pathlib.Path(os.environ.get("MLO_BIN", routerlab.ROOT / "build" / "bin"))
PROBE = BIN / "relay_probe.exe"
NETCHECK = BIN / "mlo_netcheck.exe"
USER, PASSWORD, REALM = "mlo-friends", "lab-relay-password", "mlo.lab"
SERVER_PORT = 24900
RELAYED_PORTS = (24910, 24949)
HOST_PORT = 24960
FRIEND_PORT = 24970
SAMPLE_CONF = routerlab.ROOT / "docs" / "turnserver.conf"
COMMON_PEER = HERE.parent / "support" / "common_peer.py"

FRIEND = r"""
import socket, sys
relayed = (sys.argv[1], int(sys.argv[2]))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", int(sys.argv[3])))
s.settimeout(3)
for word in sys.argv[4:]:
    s.sendto(word.encode(), relayed)
    try:
        data, source = s.recvfrom(2048)
        print("ECHO", data.decode(), "%s:%d" % source)
    except socket.timeout:
        print("LOST", word)
    sys.stdout.flush()
s.sendto(b"end", relayed)
"""

DIRECT = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for target in sys.argv[1:]:
    host, port = target.split(":")
    s.sendto(b"direct", (host, int(port)))
"""


class Program:
    """A program in the lab (a Wine program, or Python in a namespace), its
    lines kept as they come with the moment each came."""

    def __init__(self, lab, key, *args, program=PROBE, prefix=None, stdin=subprocess.DEVNULL):
        self.started = time.monotonic()
        if str(program).endswith(".py"):
            self.proc = subprocess.Popen(["ip", "netns", "exec", lab.ns[key], sys.executable, str(program), *args],
                                         stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                         encoding="utf-8", errors="replace")
        else:
            self.proc = lab.start(key, prefix or lab.prefix(key), program, *args, stdin=stdin)
        self.lines = []  # (moment, line)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\r\n")))

    def text(self):
        with self.lock:
            return [line for _, line in self.lines]

    def moment(self, pattern):
        """When the first line matching pattern came, or None."""
        with self.lock:
            return next((at for at, line in self.lines if re.search(pattern, line)), None)

    def count(self, pattern):
        return sum(1 for t in self.text() if re.search(pattern, t))

    def wait_line(self, pattern, timeout, count=1):
        """The count-th line matching pattern, waited for up to timeout s."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [m for m in (re.search(pattern, t) for t in self.text()) if m]
            if len(found) >= count:
                return found[count - 1]
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError(f"no line /{pattern}/ (x{count}) within {timeout} s:\n" + "\n".join(self.text()))

    def say(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def finish(self, timeout):
        """The exit code, or None when the program had to be killed."""
        try:
            self.proc.wait(timeout=timeout)
            code = self.proc.returncode
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.reader.join(timeout=5)
        return code


def check(condition, message, program):
    if not condition:
        raise AssertionError(message + "\n" + "\n".join(program.text()))


def case_carrier(work):
    with routerlab.CarrierLab(work, daemon=False) as lab:
        lab.start_relay_server(SERVER_PORT, *RELAYED_PORTS, USER, PASSWORD, REALM,
                               conf=routerlab.ROOT / "docs" / "turnserver.conf")
        host = Program(lab, "lan", routerlab.RELAY_SERVER, str(SERVER_PORT), str(HOST_PORT), USER, PASSWORD, "40",
                       "--self-test")
        opened = host.wait_line(r"^RELAY (\S+):(\d+) MAPPED (\S+):(\d+)$", 60)
        relayed_ip, relayed_port, mapped_ip, mapped_port = opened.groups()
        check(relayed_ip == routerlab.RELAY_SERVER, "the relayed address is the server's", host)
        check(mapped_ip == routerlab.INTERNET + ".1", "the server sees the host at the carrier's address", host)
        # Straight at the carrier's address and the port it showed the
        # server: the carrier NAT lets nothing in.
        lab.python("fr", DIRECT, f"{mapped_ip}:{mapped_port}", f"{mapped_ip}:{HOST_PORT}")
        time.sleep(1)
        check(not any(t.startswith("DIRECT") for t in host.text()), "a datagram reached the host directly", host)
        friend = lab.python("fr", FRIEND, relayed_ip, relayed_port, str(FRIEND_PORT), "hello-1", "hello-2",
                            "hello-3")
        echoes = [line.split() for line in friend.stdout.splitlines()]
        check(len(echoes) == 3 and all(e[0] == "ECHO" for e in echoes), f"the friend's echoes: {friend.stdout}", host)
        check(all(e[2] == f"{relayed_ip}:{relayed_port}" for e in echoes), "answers come from the relayed address",
              host)
        host.wait_line(r"^DELETED$", 20)
        froms = [t.split() for t in host.text() if t.startswith("FROM")]
        check(len(froms) >= 4, "the host saw the three words and the end", host)
        seen = {f[1] for f in froms}
        check(len(seen) == 1 and seen.pop().startswith(routerlab.FRIEND_ROUTER + ":"),
              "the host sees the friend's real outside address", host)
        check(froms[0][3] == "indication" and froms[-1][3] == "channel",
              "the friend's first datagram comes in a Data indication, later ones as ChannelData", host)
        check(host.finish(20) == 0, "relay_probe ended badly", host)
        print("\n".join(host.text()))


def case_strict(work):
    with routerlab.CarrierLab(work, daemon=False) as lab:
        lab.start_relay_server(SERVER_PORT, *RELAYED_PORTS, USER, PASSWORD, REALM, server_relay=False)
        host = Program(lab, "lan", routerlab.RELAY_SERVER, str(SERVER_PORT), str(HOST_PORT), USER, PASSWORD, "20",
                       "--self-test")
        host.wait_line(r"^RELAY none self-test 0$", 30)
        host.finish(20)


class RelayedGame:
    """What play600, common and stopped share: coturn from the sample
    configuration on the lab's internet and mlo_netcheck host --relay for
    three players behind the carrier NAT. The joiners' prefixes are made
    before the host starts, so that Wine's start-up holds up neither the
    lobby nor the relay's figure."""

    def __init__(self, lab, frames, watchers, joiners):
        self.lab, self.frames = lab, str(frames)
        self.server = lab.start_relay_server(SERVER_PORT, *RELAYED_PORTS, USER, PASSWORD, REALM, conf=SAMPLE_CONF)
        self.prefixes = {key: [lab.prefix(key) for _ in range(joiners.count(key))] for key in set(joiners)}
        self.host = Program(lab, "lan", "host", str(HOST_PORT), "3", "--relay",
                            f"{routerlab.RELAY_SERVER}:{SERVER_PORT}", USER, PASSWORD, "--frames", self.frames,
                            "--watchers", str(watchers), program=NETCHECK, stdin=subprocess.PIPE)
        self.relayed = self.host.wait_line(r"^RELAY (\S+):(\d+)$", 60).groups()
        check(self.relayed[0] == routerlab.RELAY_SERVER, "the relayed address is the server's", self.host)
        accepting, relayed = self.host.moment(r"^ACCEPTING "), self.host.moment(r"^RELAY ")
        check(accepting is not None, "the host printed no ACCEPTING line", self.host)
        self.relay_ms = (relayed - accepting) * 1000, (relayed - self.host.started) * 1000
        # The server shows the allocation while it lasts: the players' port
        # and, with watching on, the one beside it kept for the watchers'.
        self.port = int(self.relayed[1])
        held = lab.relayed_ports_held()
        wanted = {self.port, self.port + 1} if watchers else {self.port}
        check(held == wanted, f"the server holds relayed ports {sorted(held)}, not {sorted(wanted)}", self.host)

    def join(self, key, relayed, command="join"):
        """mlo_netcheck join (or watch) from namespace key, at the relayed
        address or straight at the host's LAN address."""
        address = self.relayed if relayed else (routerlab.LAN_HOST, str(HOST_PORT))
        return Program(self.lab, key, command, *address, "--frames", self.frames, program=NETCHECK,
                       prefix=self.prefixes[key].pop())

    def common_peer(self, key):
        return Program(self.lab, key, *self.relayed, "--frames", self.frames, "--lab", "--timeout", "150",
                       program=COMMON_PEER)

    def start_play(self, joiners, players, watchers=0):
        """Types start once the host has its players and watchers (the
        joiners' lines told when they do not come)."""
        try:
            self.host.wait_line(r"^EVENT PeerJoined ", 60, count=players)
            if watchers:
                self.host.wait_line(r"^EVENT WatcherJoined ", 30, count=watchers)
            self.host.say("start")
            self.host.wait_line(r"^EVENT PlayStarts", 30)
        except AssertionError as failed:
            told = "\n".join("---- a joiner:\n" + "\n".join(j.text()) for j in joiners)
            raise AssertionError(f"{failed}\n{told}") from None

    def joined_from(self):
        return [re.search(r"peerAddress=(\S+)", t).group(1) for t in self.host.text()
                if t.startswith("EVENT PeerJoined ")]

    def relay_figure(self):
        return "RELAY %.0f ms after ACCEPTING (%.0f ms after the host's start)" % self.relay_ms

    def allocations_left(self, ports, timeout=10):
        """Those of ports that the server still holds, once none is left or
        after timeout s."""
        deadline = time.monotonic() + timeout
        while True:
            left = self.lab.relayed_ports_held() & set(ports)
            if not left or time.monotonic() > deadline:
                return left
            time.sleep(0.2)


def digests(programs, timeout):
    return [p.wait_line(r"^DIGEST (\w+)$", timeout).group(1) for p in programs]


def case_play600(work):
    with routerlab.CarrierLab(work, daemon=False) as lab:
        game = RelayedGame(lab, 600, 1, ["fr", "fr", "lan2"])
        friend = game.join("fr", relayed=True)
        lan_friend = game.join("lan2", relayed=False)
        watcher = game.join("fr", relayed=True, command="watch")
        game.start_play([friend, lan_friend, watcher], players=2, watchers=1)
        joined = game.joined_from()
        check(sorted(joined) == sorted([routerlab.FRIEND_ROUTER, routerlab.LAN_OTHER]),
              f"the host sees the friends' real addresses: {joined}", game.host)
        watcher_from = game.host.wait_line(r"^EVENT WatcherJoined address=(\S+) ", 5).group(1)
        check(watcher_from == routerlab.FRIEND_ROUTER, "the watcher comes from behind the friend's NAT", game.host)
        players = [game.host, friend, lan_friend, watcher]
        found = digests(players, 90)
        check(len(set(found)) == 1, f"the digests differ (host, friend, LAN friend, watcher): {found}", game.host)
        codes = [p.finish(60) for p in players]
        check(codes == [0, 0, 0, 0], f"exit codes {codes}", game.host)
        left = game.allocations_left([game.port, game.port + 1])
        check(not left, f"the server still holds relayed ports {sorted(left)}", game.host)
        print(f"PASS relay-play600: digest {found[0]} on host, relayed friend, LAN friend and watcher; "
              f"{game.relay_figure()}; no allocation left")


def case_common(work):
    with routerlab.CarrierLab(work, daemon=False) as lab:
        game = RelayedGame(lab, 600, 0, ["lan2"])
        peer = game.common_peer("fr")
        lan_friend = game.join("lan2", relayed=False)
        game.start_play([peer, lan_friend], players=2)
        check(routerlab.FRIEND_ROUTER in game.joined_from(), "the common peer joined through the relay", game.host)
        found = digests([game.host, lan_friend, peer], 90)
        check(len(set(found)) == 1, f"the digests differ (host, LAN friend, common peer): {found}", game.host)
        codes = [p.finish(60) for p in (game.host, lan_friend, peer)]
        check(codes == [0, 0, 0], f"exit codes {codes}; the common peer:\n" + "\n".join(peer.text()), game.host)
        # Without watchers no port was kept beside the players'; the
        # allocation goes with the session.
        check(not game.allocations_left([game.port, game.port + 1]), "the server still holds the allocation",
              game.host)
        print(f"PASS relay-common: digest {found[0]} on host, LAN friend and the common peer through the relay; "
              f"{game.relay_figure()}")


# Play long enough that the relay server dies well inside it.
STOPPED_FRAMES = 900
STOPPED_AFTER_S = 3
# The host waits 60 000 polls of 1 ms for a lost client (some 65 s under
# Wine on an idle machine, two to five times that on a loaded one with two
# processors), then plays the frames left and ends: every program ends
# within this of the server's end.
STOPPED_END_S = 360


def case_stopped(work):
    with routerlab.CarrierLab(work, daemon=False) as lab:
        game = RelayedGame(lab, STOPPED_FRAMES, 0, ["fr", "lan2"])
        friend = game.join("fr", relayed=True)
        lan_friend = game.join("lan2", relayed=False)
        game.start_play([friend, lan_friend], players=2)
        time.sleep(STOPPED_AFTER_S)
        game.server.kill()
        killed = time.monotonic()
        players = {"host": game.host, "relayed friend": friend, "LAN friend": lan_friend}
        codes = {name: p.finish(max(1, STOPPED_END_S - (time.monotonic() - killed))) for name, p in players.items()}
        took = time.monotonic() - killed

        def told(name):
            """A check's message: every program's lines, this one's first."""
            order = [name] + [n for n in players if n != name]
            return "\n".join(f"---- {n}:\n" + "\n".join(players[n].text()) for n in order)

        def expect(name, pattern):
            if players[name].count(pattern) != 1:
                raise AssertionError(f"the {name} printed no line /{pattern}/ (once)\n" + told(name))

        for name in players:
            if codes[name] is None:
                raise AssertionError(f"the {name} did not end within {STOPPED_END_S} s of the server's end\n"
                                     + told(name))
        # The host hears nothing more of the relayed friend and gives it up
        # as a client lost; the friend's datagrams to the relayed address are
        # refused by the server's machine, which it reads as the host gone.
        expect("host", r"^EVENT PeerTimedOut peerAddress=%s$" % re.escape(routerlab.FRIEND_ROUTER))
        expect("host", r"^参加者から応答がありませんでした。（%s）" % re.escape(routerlab.FRIEND_ROUTER))
        expect("relayed friend", r"^EVENT PeerLeft ")
        expect("relayed friend", r"^ホストから切断されました。$")
        # (Its PeerLeft at the end is the host's goodbye.)
        for pattern in (r"^EVENT PeerTimedOut", r"^EVENT SocketError", r"^EXCHANGE ended"):
            if lan_friend.count(pattern):
                raise AssertionError(f"the LAN friend: /{pattern}/\n" + told("LAN friend"))
        # The host plays on for the friend it lost with its own inputs, as
        # for any lost client: the host and the LAN friend end alike.
        host_digest = [t for t in game.host.text() if t.startswith("DIGEST ")]
        lan_digest = [t for t in lan_friend.text() if t.startswith("DIGEST ")]
        if len(host_digest) != 1 or host_digest != lan_digest:
            raise AssertionError("the host's and the LAN friend's digests\n" + told("host"))

        def outcome(p):
            digest = [t.split()[1] for t in p.text() if t.startswith("DIGEST ")]
            broken = [t for t in p.text() if t.startswith("EXCHANGE ended")]
            return (f"exit {p.proc.returncode}" + (f" digest {digest[0]}" if digest else "")
                    + (f" ({broken[0]})" if broken else ""))

        print(f"PASS relay-stopped: all ended {took:.0f} s after the server's end; "
              + "; ".join(f"{name} {outcome(p)}" for name, p in players.items()))


CASES = {"carrier": case_carrier, "strict": case_strict, "play600": case_play600, "common": case_common,
         "stopped": case_stopped}


def main(argv):
    return routerlab.run_carrier_case(argv, CASES, __doc__, "relay")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
