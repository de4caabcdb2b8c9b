#!/usr/bin/env python3
"""The relay client against Debian's coturn, on 127.0.0.1 only.

Starts two turnservers with the long-term credential mechanism, no TLS,
DTLS, TCP or CLI, each with its own listening port and relayed ports:
one with server-relay (TURN's permission check off: any peer may send to a
relayed address) and loopback peers allowed, one without server-relay;
and a third from the sample configuration (docs/turnserver.conf) as it is
but for its addresses, ports and files, with its own user. Then runs
RelayCoturn.exe under Wine with the ports in its environment and ends the
servers by their process ids. Skipped (exit 77) where turnserver is not
installed."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
USER, PASSWORD, REALM = "mlo", "relay-test-password", "mlo.test"
# The first server: server-relay, relayed ports 24710-24739.
RELAY_PORT = 24700
RELAY_RANGE = (24710, 24739)
# The second: without server-relay, relayed ports 24740-24769.
STRICT_PORT = 24704
STRICT_RANGE = (24740, 24769)
# The sample configuration's, relayed ports 24784-24799.
SAMPLE_PORT = 24780
SAMPLE_RANGE = (24784, 24799)
SAMPLE = os.path.join(os.environ.get("MLO_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "docs", "turnserver.conf")
# Nothing listens here.
SILENT_PORT = 24708
# The test program binds 24800-24815; this script's readiness probe 24830.
CLIENT_PORT = 24800
PROBE_PORT = 24830
# mlo_netcheck's host (and its watchers' port after it).
SESSION_PORT = 24818
# The first server grants at most this, so that a refresh comes within the test.
LIFETIME = 8


def start_sample(work):
    """The sample configuration, its addresses, ports and files moved into
    the test's; its users, limits, denied peers and server-relay as they are."""
    log = open(os.path.join(work, "sample.log"), "w")
    args = ["turnserver", "-c", SAMPLE, "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            f"--listening-port={SAMPLE_PORT}", f"--min-port={SAMPLE_RANGE[0]}", f"--max-port={SAMPLE_RANGE[1]}",
            "--no-rfc5780", "--log-file=stdout", "-v", f"--pidfile={os.path.join(work, 'sample.pid')}",
            f"--userdb={os.path.join(work, 'sample.db')}"]
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL), log


def sample_user():
    """The first user=NAME:PASSWORD line of the sample."""
    with open(SAMPLE, encoding="utf-8") as f:
        for line in f:
            if line.startswith("user="):
                return line.strip()[len("user="):].split(":", 1)
    raise AssertionError("the sample configuration names no user")


def start_server(work, name, port, ports, server_relay):
    log = open(os.path.join(work, name + ".log"), "w")
    args = ["turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            f"--listening-port={port}", f"--min-port={ports[0]}", f"--max-port={ports[1]}",
            "--lt-cred-mech", f"--user={USER}:{PASSWORD}", f"--realm={REALM}",
            "--no-tls", "--no-dtls", "--no-cli", "--no-tcp", "--no-tcp-relay", "--no-rfc5780",
            "--allow-loopback-peers", "--log-file=stdout", "--simple-log", "-v",
            f"--pidfile={os.path.join(work, name + '.pid')}", f"--userdb={os.path.join(work, name + '.db')}",
            f"--max-allocate-lifetime={LIFETIME}"]
    if server_relay:
        args.append("--server-relay")
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL), log


def answers(port):
    """A STUN Binding request to the server; True when it answers."""
    request = struct.pack(">HHI", 0x0001, 0, 0x2112A442) + os.urandom(12)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", PROBE_PORT))
        s.settimeout(0.2)
        s.sendto(request, ("127.0.0.1", port))
        try:
            data, _ = s.recvfrom(2048)
            return data[8:20] == request[8:20]
        except socket.timeout:
            return False


def run_session(wine_run, env):
    """mlo_netcheck host --relay on the first server, one friend joining at
    the relayed address and one straight at the host's port, as a LAN friend
    would, and a watcher at the relayed address (its port + 1 is the
    watchers' relayed port): 300 frames, the same digest on all four."""
    netcheck = os.path.join(os.environ["MLO_BIN"], "mlo_netcheck.exe")
    host = subprocess.Popen([wine_run, netcheck, "host", str(SESSION_PORT), "3", "--relay", f"127.0.0.1:{RELAY_PORT}",
                             USER, PASSWORD, "--start-after", "12", "--frames", "300", "--watchers", "1"],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, encoding="utf-8",
                            errors="replace")
    lines = []
    relayed = watch_relayed = None
    # Both relays settle before anyone is asked in: the players' (RELAY) and
    # the watchers' on the port after it (WATCHRELAY).
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (relayed is None or watch_relayed is None):
        line = host.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip())
        if line.startswith("RELAY "):
            relayed = line.split()[1]
        if line.startswith("WATCHRELAY "):
            watch_relayed = line.split()[1]
    if relayed in (None, "none") or watch_relayed in (None, "none"):
        host.kill()
        host.wait()
        print("FAIL: no relayed address:\n" + "\n".join(lines))
        return False
    address, port = relayed.rsplit(":", 1)
    if watch_relayed != f"{address}:{int(port) + 1}":
        host.kill()
        host.wait()
        print(f"FAIL: the watchers' relayed address {watch_relayed} is not the port after {relayed}")
        return False
    friends = [subprocess.Popen([wine_run, netcheck, "join", address, port, "--frames", "300"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, encoding="utf-8",
                                errors="replace"),
               subprocess.Popen([wine_run, netcheck, "join", "127.0.0.1", str(SESSION_PORT), "--frames", "300"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                                encoding="utf-8", errors="replace"),
               subprocess.Popen([wine_run, netcheck, "watch", address, port, "--frames", "300"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, encoding="utf-8",
                                errors="replace")]
    outputs = []
    for process in [host] + friends:
        try:
            out, _ = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            out, _ = process.communicate()
        outputs.append(out)
    outputs[0] = "\n".join(lines) + "\n" + outputs[0]
    digests = [[l.split()[1] for l in out.splitlines() if l.startswith("DIGEST ")] for out in outputs]
    joined = [l for l in outputs[0].splitlines() if l.startswith("EVENT PeerJoined")]
    if len(joined) != 2 or any(len(d) != 1 for d in digests) or len({d[0] for d in digests}) != 1:
        print("FAIL: the session through the relay:\n" + "\n----\n".join(outputs))
        return False
    print(f"session through the relay and straight, watched through the relay: digest {digests[0][0]} on all four")
    return True


def main():
    if not shutil.which("turnserver"):
        print("SKIP: turnserver (coturn) is not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="coturn_", dir=os.getcwd())
    servers = []
    passed = False
    try:
        servers.append(start_server(work, "relay", RELAY_PORT, RELAY_RANGE, True))
        servers.append(start_server(work, "strict", STRICT_PORT, STRICT_RANGE, False))
        servers.append(start_sample(work))
        for port in (RELAY_PORT, STRICT_PORT, SAMPLE_PORT):
            for _ in range(50):
                if answers(port):
                    break
                time.sleep(0.1)
            else:
                print(f"FAIL: the turnserver on {port} never answered")
                return 1
        env = dict(os.environ, MLO_TURN_PORT=str(RELAY_PORT), MLO_TURN_STRICT_PORT=str(STRICT_PORT),
                   MLO_TURN_SILENT_PORT=str(SILENT_PORT), MLO_TURN_CLIENT_PORT=str(CLIENT_PORT),
                   MLO_TURN_USER=USER, MLO_TURN_PASSWORD=PASSWORD, MLO_TURN_LIFETIME=str(LIFETIME),
                   MLO_TURN_SAMPLE_PORT=str(SAMPLE_PORT), MLO_TURN_SAMPLE_USER=sample_user()[0],
                   MLO_TURN_SAMPLE_PASSWORD=sample_user()[1],
                   MLO_RUN_TIMEOUT="150")
        program = os.path.join(os.environ["MLO_BIN"], "RelayCoturn.exe")
        wine_run = os.path.join(os.environ["MLO_SOURCE"], "scripts", "wine-run")
        r = subprocess.run([wine_run, program, "--gtest_color=no"], env=env, stdin=subprocess.DEVNULL,
                           timeout=200)
        if r.returncode != 0 or not run_session(wine_run, env):
            print(f"the servers' logs are in {work}")
            return 1
        passed = True
        return 0
    finally:
        for process, log in servers:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log.close()
        if passed:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
