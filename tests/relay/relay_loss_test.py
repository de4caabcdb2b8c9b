#!/usr/bin/env python3
"""The relay lost during play, against Debian's coturn on 127.0.0.1 only.

mlo_netcheck host --relay on a turnserver with server-relay (its grants
short, so that a refresh falls due within a few seconds), one friend
joining at the relayed address and one straight at the host's port; a
moment after play starts the server is killed. The host must say that the
relay is lost (EVENT RelayFailed reason=lost and the launcher's line)
before it gives the relayed friend up, the relayed friend's play ends (a
timeout, or on loopback the dead relayed port's refusal), the
direct friend plays every frame with the host's digest, and every process
ends by itself within a bound. Skipped (exit 77) where turnserver is not
installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coturn_test  # noqa: E402  (the servers' start and readiness probe)

SKIP = 77
RELAY_PORT = 26640
RELAY_RANGE = (26642, 26659)
SESSION_PORT = 26680
PROBE_PORT = 26698
FRAMES = 600
# From the host's PlayStarts to the server's end.
KILL_AFTER_S = 2.0
# Every process ends by itself within this. The host gives the relayed
# friend up after 60 000 waits of a millisecond (some 65 s, the direct
# friend's limit a little more); on a loaded machine each wait takes
# longer (some 85 s in all on an idle machine; over 6 minutes on two
# processors kept busy by eight other loops).
RUN_LIMIT_S = 360
LOST_LINE = "中継サーバーとの中継が切れました。中継を通した参加者は接続できなくなります。"


class Reader:
    """A process's standard output, line by line, with the time each came."""

    def __init__(self, name, process, t0):
        self.name, self.process, self.t0 = name, process, t0
        self.lines = []
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic() - self.t0, line.rstrip()))

    def first(self, prefix):
        """The time of the first line that starts with prefix, or None."""
        for at, line in list(self.lines):
            if line.startswith(prefix):
                return at
        return None

    def text(self):
        return "\n".join(f"{at:7.2f} {line}" for at, line in list(self.lines))


def netcheck(wine_run, env, *args):
    program = os.path.join(os.environ["MLO_BIN"], "mlo_netcheck.exe")
    return subprocess.Popen([wine_run, program, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            text=True, encoding="utf-8", errors="replace")


def wait_for(condition, limit_s):
    deadline = time.monotonic() + limit_s
    for _ in range(int(limit_s * 20) + 1):
        if condition():
            return True
        if time.monotonic() > deadline:
            break
        time.sleep(0.05)
    return condition()


def run(work, wine_run, env):
    server, log = coturn_test.start_server(work, "relay", RELAY_PORT, RELAY_RANGE, True)
    processes = []
    try:
        if not wait_for(lambda: coturn_test.answers(RELAY_PORT), 5):
            print(f"FAIL: the turnserver on {RELAY_PORT} never answered")
            return False
        t0 = time.monotonic()
        host = Reader("host", netcheck(wine_run, env, "host", str(SESSION_PORT), "3", "--relay",
                                       f"127.0.0.1:{RELAY_PORT}", coturn_test.USER, coturn_test.PASSWORD,
                                       "--start-after", "12", "--frames", str(FRAMES), "--watchers", "0"), t0)
        processes.append(host)
        if not wait_for(lambda: host.first("RELAY ") is not None, 60):
            print("FAIL: no RELAY line:\n" + host.text())
            return False
        relayed = [l for _, l in host.lines if l.startswith("RELAY ")][0].split()[1]
        if relayed == "none":
            print("FAIL: no relayed address:\n" + host.text())
            return False
        address, port = relayed.rsplit(":", 1)
        through = Reader("relayed", netcheck(wine_run, env, "join", address, port, "--frames", str(FRAMES)), t0)
        direct = Reader("direct", netcheck(wine_run, env, "join", "127.0.0.1", str(SESSION_PORT), "--frames",
                                           str(FRAMES)), t0)
        processes += [through, direct]
        if not wait_for(lambda: host.first("EVENT PlayStarts") is not None, 60):
            print("FAIL: play did not start:\n" + "\n----\n".join(p.text() for p in processes))
            return False
        time.sleep(KILL_AFTER_S)
        server.kill()  # gone at once, as a server that loses power
        server.wait()
        killed_at = time.monotonic() - t0
        ended = wait_for(lambda: all(p.process.poll() is not None for p in processes), RUN_LIMIT_S)
        for p in processes:
            p.thread.join(5)
        report = "\n----\n".join(f"[{p.name}]\n{p.text()}" for p in processes)
        if not ended:
            print(f"FAIL: not every process ended within {RUN_LIMIT_S} s:\n{report}")
            return False
        lost = host.first("EVENT RelayFailed reason=lost")
        lost_line = host.first(LOST_LINE)
        host_gave_up = host.first("EVENT PeerTimedOut")
        digests = {p.name: [l.split()[1] for _, l in p.lines if l.startswith("DIGEST ")] for p in processes}
        failures = []
        if lost is None or lost_line is None or lost_line < lost:
            failures.append("the host did not say that the relay was lost")
        elif host_gave_up is not None and lost > host_gave_up:
            failures.append("the relay's loss came only after the relayed friend was given up")
        if host_gave_up is None:
            failures.append("the host did not give the relayed friend up")
        # On loopback the dead relayed port is refused at once, which reads
        # as the host gone (PeerLeft); on a real line the friend times out.
        # Either comes before the host's own end could have told it.
        friend_ended = [at for at in (through.first(e) for e in ("EVENT PeerTimedOut", "EVENT PeerLeft",
                                                                 "EVENT SocketError")) if at is not None]
        host_ended = host.first("EVENT SessionEnded")
        if not friend_ended or (host_ended is not None and min(friend_ended) >= host_ended):
            failures.append("the relayed friend's play did not end")
        if len(digests["host"]) != 1 or digests["direct"] != digests["host"]:
            failures.append("the direct friend's digest is not the host's")
        if failures:
            print("FAIL: " + "; ".join(failures) + f" (server killed at {killed_at:.2f} s)\n{report}")
            return False
        print(f"server killed at {killed_at:.2f} s; the host said the relay was lost at {lost:.2f} s, "
              f"gave the relayed friend up at {host_gave_up:.2f} s; every process ended by itself")
        return True
    finally:
        for p in processes:
            if p.process.poll() is None:
                p.process.kill()
                p.process.wait()
        if server.poll() is None:
            server.kill()
            server.wait()
        log.close()


def main():
    if not shutil.which("turnserver"):
        print("SKIP: turnserver (coturn) is not installed")
        return SKIP
    coturn_test.PROBE_PORT = PROBE_PORT
    work = tempfile.mkdtemp(prefix="relay_loss_", dir=os.getcwd())
    env = dict(os.environ, MLO_RUN_TIMEOUT=str(RUN_LIMIT_S + 30))
    wine_run = os.path.join(os.environ["MLO_SOURCE"], "scripts", "wine-run")
    if not run(work, wine_run, env):
        print(f"the server's log is in {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
