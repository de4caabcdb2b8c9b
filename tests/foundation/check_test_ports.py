#!/usr/bin/env python3
"""The suite's UDP ports: tests that may run side by side never share a port,
and no test's port is the port after another's (a host opens its watchers'
port at its players' port + 1).

  check_test_ports.py SOURCE_FOLDER

1. Every port number written in the test sources (20000 to 27999) belongs to
   the file that names it; a number of another file that equals it or is one
   below it is reported, with both places. The end-to-end scenarios pick
   their port at run time in a range of their own (e2elib.pick_port(BASE,
   span)): the whole range counts as theirs.
2. pick_port keeps a scenario inside its range and leaves the ports after its
   choice free: the watchers' port, and a relay's beside it.

Exit status 1 on any finding. Loopback only; no network is needed."""
import os
import re
import socket
import sys

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", ".."))
TESTS = os.path.join(SOURCE, "tests")
PORT = re.compile(r"(?<![\w.])(2[0-7]\d{3})(?![\w.])")
PICK = re.compile(r"pick_port\((\d+)(?:\s*,\s*span\s*=\s*(\d+))?(?:\s*,\s*after\s*=\s*(\d+))?")
# Lines where such a number is a time, not a port.
NOT_A_PORT = re.compile(r"(?i)ms\b|timeout|wait|sleep|tick")


def sources():
    for folder, _, files in os.walk(TESTS):
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".py")) and name != os.path.basename(__file__):
                yield os.path.join(folder, name)


def ports_by_place():
    """{port: {(file, line number)}} of every port the sources name, and the
    ports that are only ever the ports after a scenario's players' port."""
    owners = {}
    after_only = set()
    for path in sources():
        rel = os.path.relpath(path, SOURCE)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                picked = PICK.search(line)
                if picked:
                    base, span = int(picked.group(1)), int(picked.group(2) or 10)
                    after = int(picked.group(3) or 1)
                    for p in range(base, base + span):
                        owners.setdefault(p, set()).add((rel, number))
                    after_only.update(range(base + span - after, base + span))
                    continue
                if NOT_A_PORT.search(line):
                    continue
                for m in PORT.finditer(line):
                    owners.setdefault(int(m.group(1)), set()).add((rel, number))
                    after_only.discard(int(m.group(1)))
    return owners, after_only


def crossings(owners, after_only):
    found = []
    for port in sorted(owners):
        files = {f for f, _ in owners[port]}
        if len(files) > 1:
            found.append("port %d is named by several files: %s" % (port, sorted(owners[port])))
        if port in after_only:
            continue  # never a players' port: nothing is opened after it
        after = owners.get(port + 1, set())
        others = {(f, n) for f, n in after if f not in files}
        if others:
            found.append("port %d (%s) is followed by port %d of another file (%s)"
                         % (port, sorted(owners[port]), port + 1, sorted(others)))
    return found


def pick_port_findings():
    sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
    os.environ.setdefault("MLO_BIN", os.path.join(SOURCE, "build", "bin"))
    import e2elib
    found = []
    base, span = 29500, 10  # outside every test's range
    for after in (1, 2):
        for offset in range(span - after):
            os.environ["MLO_E2E_PORT_OFFSET"] = str(offset)
            # The first choice's watchers' (and relay's) port is taken: the
            # pick must go past it, and stay inside the range.
            first = base + offset
            blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                blocker.bind(("127.0.0.1", first + after))
                port = e2elib.pick_port(base, span, after=after)
            finally:
                blocker.close()
            if port == first or not base <= port <= base + span - 1 - after:
                found.append("pick_port(%d, %d, after=%d) at offset %d gave %d"
                             % (base, span, after, offset, port))
            elif first + after in range(port, port + after + 1):
                found.append("pick_port gave %d, whose ports after it include the taken %d"
                             % (port, first + after))
    os.environ.pop("MLO_E2E_PORT_OFFSET", None)
    return found


def main():
    found = crossings(*ports_by_place()) + pick_port_findings()
    for line in found:
        print(line)
    if not found:
        print("ports apart: every test's port and the port after it are its own")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
