#!/usr/bin/env python3
"""The relay in a carrier-NAT lab (routerlab.CarrierLab).

    test_relay_lab.py CASE     CASE: carrier, strict, session

carrier: the host behind its router and a carrier NAT allocates on a coturn
server run from the sample configuration (docs/turnserver.conf: server-relay,
quotas, denied private peers); a friend behind a symmetric NAT of its own, with a
plain socket, cannot reach the host directly but reaches it at the relayed
address, and the host sees the friend's real outside address and answers
through the relay (a Send indication first, ChannelData once bound).
strict: the same server without server-relay; the host's self-test finds
that nothing from a stranger arrives.
session: mlo_netcheck host --relay behind the carrier NAT, mlo_netcheck join
from behind the friend's NAT to the relayed address: the lobby and 300
frames of play, the same digest on both.

Where the lab cannot be made (not root, no namespaces, no turnserver) it
prints one SKIP line and exits with 77."""
import os
import pathlib
import re
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "portmap"))
import routerlab  # noqa: E402

BIN = pathlib.Path(os.environ.get("MLO_BIN", routerlab.ROOT / "build" / "bin"))
PROBE = BIN / "relay_probe.exe"
NETCHECK = BIN / "mlo_netcheck.exe"
SKIPPED = 77
USER, PASSWORD, REALM = "mlo-friends", "lab-relay-password", "mlo.lab"
SERVER_PORT = 24900
RELAYED_PORTS = (24910, 24949)
HOST_PORT = 24960
FRIEND_PORT = 24970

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
    """relay_probe in the lab, its lines kept as they come."""

    def __init__(self, lab, key, *args, program=PROBE):
        self.prefix = lab.prefix(key)
        self.proc = lab.start(key, self.prefix, program, *args)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\r\n"))

    def text(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for text in self.text():
                found = re.search(pattern, text)
                if found:
                    return found
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError(f"no line /{pattern}/ within {timeout} s:\n" + "\n".join(self.text()))

    def finish(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=5)
        return self.proc.returncode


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


def case_session(work):
    with routerlab.CarrierLab(work, daemon=False) as lab:
        lab.start_relay_server(SERVER_PORT, *RELAYED_PORTS, USER, PASSWORD, REALM,
                               conf=routerlab.ROOT / "docs" / "turnserver.conf")
        host = Program(lab, "lan", "host", str(HOST_PORT), "2", "--relay", f"{routerlab.RELAY_SERVER}:{SERVER_PORT}",
                       USER, PASSWORD, "--start-after", "25", "--frames", "300", "--watchers", "0", program=NETCHECK)
        relayed = host.wait_line(r"^RELAY (\S+):(\d+)$", 60)
        friend = Program(lab, "fr", "join", relayed.group(1), relayed.group(2), "--frames", "300", program=NETCHECK)
        joined = host.wait_line(r"^EVENT PeerJoined peerAddress=(\S+) ", 60)
        check(joined.group(1) == routerlab.FRIEND_ROUTER, "the host sees the friend's real outside address", host)
        digests = [p.wait_line(r"^DIGEST (\w+)$", 90).group(1) for p in (host, friend)]
        check(digests[0] == digests[1], f"the digests differ: {digests}", host)
        host.finish(30)
        friend.finish(30)


CASES = {"carrier": case_carrier, "strict": case_strict, "session": case_session}


def main(argv):
    if len(argv) != 2 or argv[1] not in CASES:
        print(__doc__)
        return 2
    reason = routerlab.why_no_carrier_lab()
    if reason:
        print(f"SKIP relay lab {argv[1]}: {reason}")
        return SKIPPED
    work = routerlab.work_folder("relay-" + argv[1])
    started = time.monotonic()
    CASES[argv[1]](work)
    print(f"FIGURE relay-{argv[1]}: case took {time.monotonic() - started:.1f} s")
    routerlab.shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
