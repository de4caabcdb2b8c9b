#!/usr/bin/env python3
"""A client built to the common protocol alone, written from the wire
protocol itself and sharing no code with the system: it joins a host,
answers its status and start notices, plays N frames of the input exchange
at 60 frames per second and prints the same digest as mlo_netcheck's
--frames (64-bit FNV-1a over the little-endian bytes of the three inputs of
every frame), then stays until the host says goodbye.

    common_peer.py ADDRESS PORT --frames N [--timeout S] [--lab]

It knows nothing of the link datagrams, of watching or of sealing: it drops
every type it does not know, as a peer built to the protocol does. Output
lines: SLOT n, STARTED, DIGEST <hex>, LEFT, or FAILED <why>. Loopback only,
but for --lab: inside a network namespace of the router lab
(tests/portmap/routerlab.py), never the machine's own, the host's address may
be any and the socket is bound on the namespace's addresses. Every wait is
bounded.
"""
import argparse
import os
import socket
import struct
import sys
import time

SEED = 0x6D
VERSION = 0x0202
UNKNOWN = 0xFFFF
RING = 64
WINDOW = 16
DELAY = 3
REQUEST_EVERY_S = 0.016
RESEND_EVERY_S = 0.016

JOIN_REQUEST, JOIN_ACCEPT, JOIN_REFUSE = 0x40, 0x41, 0x42
LEAVE, LEAVE_ACK, START_NOTICE, START_ACK = 0x43, 0x44, 0x45, 0x46
STATUS, STATUS_ACK, INPUTS, INPUT_REQUEST, DATA, DATA_ACK = 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C


def check_byte(body):
    """The check byte of a datagram whose bytes from offset 1 are body."""
    c = SEED
    for b in body:
        c ^= b
    return c


def datagram(kind, fields=b""):
    body = bytes([kind]) + fields
    return bytes([check_byte(body)]) + body


def valid(data):
    return len(data) >= 2 and check_byte(data[1:]) == data[0]


def frames_input(n, slot):
    return (((n * 2654435761) % (1 << 32)) >> 7 ^ (85 * slot)) & 0x1FF


class Digest:
    def __init__(self):
        self.value = 14695981039346656037

    def add(self, word):
        for byte in (word & 0xFF, word >> 8):
            self.value ^= byte
            self.value = (self.value * 1099511628211) % (1 << 64)


class CommonPeer:
    def __init__(self, address, port, deadline, bind="127.0.0.1"):
        self.host = (address, port)
        self.deadline = deadline
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((bind, 0))
        self.sock.setblocking(False)
        self.slot = None
        self.states = [0, 0, 0]
        self.rings = [[0] * RING for _ in range(3)]
        self.heads = [2, 2, 2]
        self.last_resend = {}
        self.started = False
        self.host_left = False

    def send(self, data):
        self.sock.sendto(data, self.host)

    def receive(self, wait_s):
        """One datagram from the host, or None after wait_s."""
        end = time.monotonic() + wait_s
        while True:
            try:
                data, source = self.sock.recvfrom(2048)
            except BlockingIOError:
                if time.monotonic() >= end:
                    return None
                time.sleep(0.0005)
                continue
            except ConnectionResetError:
                continue
            # Only the host speaks to a client; a datagram longer than 516
            # bytes does not fit the protocol's buffer.
            if source != self.host or len(data) > 516 or not valid(data):
                continue
            return data

    def out_of_time(self):
        return time.monotonic() > self.deadline

    # The lobby and the start.
    def join(self):
        requests = 0
        next_request = 0.0
        while not self.started:
            if self.out_of_time():
                return "no start before the time limit"
            now = time.monotonic()
            if self.slot is None and now >= next_request:
                if requests == 10:
                    return "no answer to 10 requests"
                self.send(datagram(JOIN_REQUEST, struct.pack("<H", VERSION)))
                requests += 1
                next_request = now + 0.5
            data = self.receive(0.05)
            if data is None:
                continue
            kind = data[1]
            if kind == JOIN_ACCEPT and len(data) == 5 and self.slot is None:
                self.slot = data[2]
            elif kind == JOIN_REFUSE:
                return "refused, reason %d" % data[2]
            elif kind == STATUS and len(data) == 5:
                if self.slot is None:
                    self.slot = data[2]
                self.send(datagram(STATUS_ACK))
            elif kind == START_NOTICE and len(data) == 8:
                self.send(datagram(START_ACK))
                self.slot = data[2]
                self.states = list(data[5:8])
                self.started = True
            elif kind == LEAVE and len(data) == 2:
                self.send(datagram(LEAVE_ACK))
                return "the host left the lobby"
        return None

    # Play.
    def prepare_rings(self):
        for s in range(3):
            if self.states[s] != 0:
                for c in range(3, 32):
                    self.rings[s][c] = UNKNOWN

    def window(self, s, newest):
        return [self.rings[s][(newest - 15 + k) % RING] for k in range(WINDOW)]

    def send_window(self, s, newest):
        words = self.window(s, newest)
        self.send(datagram(INPUTS, bytes([s, newest]) + struct.pack("<16H", *words)))

    def take_window(self, s, newest, words):
        ring = self.rings[s]
        if ring[newest] != UNKNOWN:
            return
        for k in range(WINDOW):
            c = (newest - 15 + k) % RING
            if ring[c] == UNKNOWN:
                ring[c] = words[k]
        self.heads[s] = newest

    def handle(self, data):
        kind = data[1]
        if kind == INPUTS and len(data) == 36 and data[2] < 3 and data[3] < RING:
            self.take_window(data[2], data[3], struct.unpack("<16H", data[4:36]))
        elif kind == INPUT_REQUEST and len(data) == 4 and data[2] < 3 and data[3] < RING:
            s = data[2]
            if self.rings[s][data[3]] != UNKNOWN:
                now = time.monotonic()
                if now - self.last_resend.get(s, 0.0) >= RESEND_EVERY_S:
                    self.last_resend[s] = now
                    self.send_window(s, self.heads[s])
        elif kind == DATA and 5 <= len(data):
            self.send(datagram(DATA_ACK))
        elif kind == START_NOTICE:
            self.send(datagram(START_ACK))
        elif kind == LEAVE and len(data) == 2:
            self.send(datagram(LEAVE_ACK))
            self.host_left = True

    def pump(self, wait_s):
        data = self.receive(wait_s)
        while data is not None:
            self.handle(data)
            data = self.receive(0)

    def wait_input(self, s, f):
        next_request = 0.0
        while self.rings[s][f] == UNKNOWN:
            if self.host_left or self.out_of_time():
                return None
            now = time.monotonic()
            if now >= next_request:
                self.send(datagram(INPUT_REQUEST, bytes([s, f])))
                next_request = now + REQUEST_EVERY_S
            self.pump(0.001)
        if self.states[s] == 0:
            return 0
        word = self.rings[s][f]
        self.rings[s][(f - 32) % RING] = UNKNOWN
        return word

    def play(self, frames):
        self.prepare_rings()
        digest = Digest()
        t0 = time.monotonic()
        for n in range(frames):
            while time.monotonic() < t0 + n / 60.0:
                self.pump(0.001)
            pos = (n + DELAY) % RING
            if self.rings[self.slot][pos] == UNKNOWN:
                self.rings[self.slot][pos] = frames_input(n, self.slot)
                self.heads[self.slot] = pos
                self.send_window(self.slot, pos)
            for s in range(3):
                word = self.wait_input(s, n % RING)
                if word is None:
                    return None, "the exchange ended at frame %d" % n
                digest.add(word)
        return digest.value, None

    def stay_until_goodbye(self):
        while not self.host_left and not self.out_of_time():
            self.pump(0.01)
        return self.host_left


def in_lab_namespace():
    """True inside one of the labs' named network namespaces (mlo-...)."""
    try:
        own = os.stat("/proc/self/ns/net").st_ino
        return any(name.startswith("mlo-") and os.stat(os.path.join("/run/netns", name)).st_ino == own
                   for name in os.listdir("/run/netns"))
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--frames", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--lab", action="store_true")
    args = parser.parse_args()
    if args.lab and not in_lab_namespace():
        print("FAILED --lab outside a lab's network namespace")
        return 2
    if not args.lab and args.address not in ("127.0.0.1", "localhost"):
        print("FAILED loopback only")
        return 2
    peer = CommonPeer(args.address, args.port, time.monotonic() + args.timeout,
                      "0.0.0.0" if args.lab else "127.0.0.1")
    why = peer.join()
    if why:
        print("FAILED " + why, flush=True)
        return 1
    print("SLOT %d" % peer.slot, flush=True)
    print("STARTED", flush=True)
    value, why = peer.play(args.frames)
    if why:
        print("FAILED " + why, flush=True)
        return 1
    print("DIGEST %016x" % value, flush=True)
    if not peer.stay_until_goodbye():
        print("FAILED the host never said goodbye", flush=True)
        return 1
    print("LEFT", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
