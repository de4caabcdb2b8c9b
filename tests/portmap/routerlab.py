"""A home router in network namespaces, sealed from the machine's network.

    host PC (lan, 192.168.77.2) --+
                                  +-- br0 192.168.77.1 [router: NAT, miniupnpd] wan OUTSIDE.1 -- friend (out, OUTSIDE.2)
    other PC (lan2, 192.168.77.3) +

The namespaces are joined only to each other by veth pairs; none has a link
to the machine's own network. The router forwards, masquerades the LAN and
runs Debian's miniupnpd (nftables) with UPnP and/or NAT-PMP. Every Wine
program gets a prefix of its own whose wineserver is started inside the
namespace and checked to be there before anything runs: Wine's sockets
belong to the wineserver's network namespace, not to the program's.
"""
import ipaddress
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LAN_HOST = "192.168.77.2"
LAN_OTHER = "192.168.77.3"
LAN_ROUTER = "192.168.77.1"
# An ordinary-looking outside address that exists only inside the lab
# (miniupnpd refuses to map behind a reserved one).
PUBLIC_OUTSIDE = "11.0.0"
SHARED_OUTSIDE = "100.64.0"  # a router behind the provider's NAT
# The router's description, so that upnpc need not search for it each time.
ROOT_DESCRIPTION = "http://192.168.77.1:5000/rootDesc.xml"

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


# What the lab needs of the machine, each asked before a case builds anything:
# the case calls need_*(), which raise Skip with the reason when it is
# missing; test_router_lab.py prints that as its SKIP line (CTest: skipped).
MINIUPNPD = "miniupnpd"
PROBE_TIMEOUT = 20


class Skip(Exception):
    """This machine cannot make the lab a case needs; str() is the reason."""


def why_no_namespace(tag="", inside=(), failed=""):
    """None when a namespace can be made and entered here and the command
    `inside`, when given, succeeds in it; else the reason (`failed` put
    before the command's own error)."""
    if os.geteuid() != 0:
        return "not root"
    if not shutil.which("ip"):
        return "ip is not installed (iproute2)"
    name = f"mlo-pm-probe{tag}-{os.getpid()}"
    try:
        made = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True, timeout=PROBE_TIMEOUT)
        if made.returncode != 0:
            return "a network namespace cannot be made: " + made.stderr.strip()
        try:
            # `ip netns exec` first remounts / as a slave, which fails where /
            # is no mount point (a chroot).
            entered = subprocess.run(["ip", "netns", "exec", name, "true"], capture_output=True, text=True,
                                     timeout=PROBE_TIMEOUT)
            if entered.returncode != 0:
                return "a network namespace cannot be entered: " + entered.stderr.strip()
            if inside:
                done = subprocess.run(["ip", "netns", "exec", name, *inside], capture_output=True, text=True,
                                      timeout=PROBE_TIMEOUT)
                if done.returncode != 0:
                    return failed + (done.stderr.strip().splitlines() or [f"exit code {done.returncode}"])[-1]
        finally:
            subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=PROBE_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return f"{' '.join(e.cmd[:3])} took more than {PROBE_TIMEOUT} s"
    return None


def why_no_lab():
    """A reason the lab (namespaces, nftables, miniupnpd) cannot be made here, or None."""
    reason = why_no_namespace()
    if reason:
        return reason
    for tool, package in (("nft", "nftables"), ("upnpc", "miniupnpc"), (MINIUPNPD, "miniupnpd-nftables")):
        if not shutil.which(tool):
            return f"{tool} is not installed ({package})"
    return None


def why_no_turnserver():
    """A reason no relay server can run in the lab, or None."""
    if not shutil.which("turnserver"):
        return "turnserver is not installed (coturn)"
    return None


# A datagram to itself over ::1 in a fresh namespace.
IPV6_ROUND_TRIP = ("import socket\n"
                   "s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
                   "s.settimeout(5)\n"
                   "s.bind(('::1', 0))\n"
                   "s.sendto(b'v6', s.getsockname())\n"
                   "assert s.recv(16) == b'v6'\n")


def why_no_ipv6():
    """A reason a namespace here carries no IPv6 (not even on its loopback), or None."""
    return why_no_namespace("6", ("sh", "-c", 'ip link set lo up && exec "$0" -c "$1"', sys.executable,
                                  IPV6_ROUND_TRIP), "no IPv6 in a network namespace: ")


def _need(reason):
    if reason:
        raise Skip(reason)


def need_lab():
    _need(why_no_lab())


def need_turnserver():
    _need(why_no_turnserver())


def need_ipv6():
    _need(why_no_ipv6())


def run(*args, check=True, timeout=20):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, timeout=timeout)


RULESET = """
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "br0" oifname "wan" accept
    iifname "br0" oifname "br0" accept
    jump miniupnpd
  }
  chain miniupnpd { }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    jump postrouting_miniupnpd
    oifname "wan" masquerade
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
"""


class Lab:
    """One router lab; use as a context manager (tears down on leaving)."""

    def __init__(self, work, upnp=True, natpmp=True, daemon=True, outside=PUBLIC_OUTSIDE):
        self.work = pathlib.Path(work)
        self.upnp, self.natpmp, self.daemon = upnp, natpmp, daemon
        self.outside = outside
        tag = f"{os.getpid() % 100000}"
        self.ns = {k: f"mlo-pm{tag}-{k}" for k in ("lan", "lan2", "rt", "out")}
        self.daemon_pid = None
        self.servers = []  # (prefix, namespace)
        self.prefixes = 0

    @property
    def router_outside(self):
        return self.outside + ".1"

    @property
    def friend_address(self):
        return self.outside + ".2"

    # --- set-up and tear-down ---

    def __enter__(self):
        try:
            self._make_network()
            if self.daemon:
                self._start_daemon()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _ns(self, key, *args, check=True, timeout=20):
        return run("ip", "netns", "exec", self.ns[key], *args, check=check, timeout=timeout)

    def _make_network(self):
        for name in self.ns.values():
            run("ip", "netns", "add", name)
        rt, lan, lan2, out = (self.ns[k] for k in ("rt", "lan", "lan2", "out"))
        run("ip", "link", "add", "l1", "netns", rt, "type", "veth", "peer", "name", "eth0", "netns", lan)
        run("ip", "link", "add", "l2", "netns", rt, "type", "veth", "peer", "name", "eth0", "netns", lan2)
        run("ip", "link", "add", "wan", "netns", rt, "type", "veth", "peer", "name", "eth0", "netns", out)
        self._ns("rt", "ip", "link", "add", "br0", "type", "bridge")
        for link in ("l1", "l2"):
            self._ns("rt", "ip", "link", "set", link, "master", "br0")
        for link in ("lo", "l1", "l2", "br0", "wan"):
            self._ns("rt", "ip", "link", "set", link, "up")
        self._ns("rt", "ip", "addr", "add", LAN_ROUTER + "/24", "dev", "br0")
        self._ns("rt", "ip", "addr", "add", self.router_outside + "/24", "dev", "wan")
        self._ns("rt", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        for key, address in (("lan", LAN_HOST), ("lan2", LAN_OTHER)):
            self._ns(key, "ip", "link", "set", "lo", "up")
            self._ns(key, "ip", "link", "set", "eth0", "up")
            self._ns(key, "ip", "addr", "add", address + "/24", "dev", "eth0")
            # The discovery's multicast needs a route out.
            self._ns(key, "ip", "route", "add", "default", "via", LAN_ROUTER)
        self._ns("out", "ip", "link", "set", "lo", "up")
        self._ns("out", "ip", "link", "set", "eth0", "up")
        self._ns("out", "ip", "addr", "add", self.friend_address + "/24", "dev", "eth0")
        rules = self.work / "router.nft"
        rules.write_text(RULESET)
        self._ns("rt", "nft", "-f", str(rules))

    def _daemon_conf(self):
        return ("ext_ifname=wan\n"
                "listening_ip=br0\n"
                "http_port=5000\n"
                f"enable_upnp={'yes' if self.upnp else 'no'}\n"
                f"enable_natpmp={'yes' if self.natpmp else 'no'}\n"
                "secure_mode=yes\n"
                "system_uptime=yes\n"
                "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                "deny 0-65535 0.0.0.0/0 0-65535\n")

    def _start_daemon(self):
        conf = self.work / "miniupnpd.conf"
        conf.write_text(self._daemon_conf())
        pid_file = self.work / "miniupnpd.pid"
        log = open(self.work / "miniupnpd.log", "a")
        daemon = subprocess.Popen(["ip", "netns", "exec", self.ns["rt"], shutil.which(MINIUPNPD), "-d", "-f",
                                   str(conf), "-P", str(pid_file)], stdout=log, stderr=subprocess.STDOUT)
        self.daemon_pid = daemon.pid
        self._daemon = daemon
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not pid_file.exists():
            if daemon.poll() is not None:
                raise RuntimeError("miniupnpd ended: " + (self.work / "miniupnpd.log").read_text())
            time.sleep(0.05)
        time.sleep(0.3)

    def restart_daemon(self, upnp, natpmp):
        """The router's daemon again, speaking other protocols."""
        self._stop_daemon()
        self.upnp, self.natpmp = upnp, natpmp
        (self.work / "miniupnpd.pid").unlink(missing_ok=True)
        self._start_daemon()

    def _stop_daemon(self):
        if not self.daemon_pid:
            return
        try:
            os.kill(self.daemon_pid, signal.SIGTERM)
            self._daemon.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.kill(self.daemon_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.daemon_pid = None

    def close(self):
        for prefix, key in self.servers:
            subprocess.run(["ip", "netns", "exec", self.ns[key], "env", f"WINEPREFIX={prefix}", "wineserver", "-k"],
                           capture_output=True, timeout=20)
            for pid in wineserver_pids(prefix):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.servers = []
        self._stop_daemon()
        for name in self.ns.values():
            subprocess.run(["ip", "netns", "del", name], capture_output=True)

    # --- what the router holds ---

    def upnp_list(self, key="lan"):
        """`upnpc -l` from the LAN: the mapping lines ("i UDP ext->client:port 'desc' '' lease")."""
        listing = self._ns(key, "upnpc", "-u", ROOT_DESCRIPTION, "-l", check=False, timeout=30).stdout
        return [line.strip() for line in listing.splitlines() if " UDP " in line and "->" in line]

    def upnp_add(self, key, client, port):
        """`upnpc -a` from a LAN PC: maps port to client (that PC itself)."""
        return self._ns(key, "upnpc", "-u", ROOT_DESCRIPTION, "-a", client, str(port), str(port), "UDP", "3600", check=False,
                        timeout=30).stdout

    def forwarded_ports(self):
        """The external ports the router's nftables forward right now."""
        text = self._ns("rt", "nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd").stdout
        ports = set()
        for line in text.splitlines():
            if "dnat" in line and "dport" in line:
                words = line.split()
                ports.add(int(words[words.index("dport") + 1]))
        return ports

    # --- Wine programs inside the namespaces ---

    def prefix(self, key):
        """A prefix of its own for one program in namespace key, its
        wineserver running inside that namespace (checked)."""
        self.prefixes += 1
        prefix = self.work / f"prefix{self.prefixes}-{key}"
        copy_prefix(shared_prefix(), prefix)
        env = dict(os.environ, WINEPREFIX=str(prefix), **WINE_ENV)
        env.pop("DISPLAY", None)
        subprocess.run(["ip", "netns", "exec", self.ns[key], "wineserver", "-p"], env=env, check=True, timeout=20)
        self.servers.append((str(prefix), key))
        deadline = time.monotonic() + 10
        pids = []
        while time.monotonic() < deadline and not pids:
            pids = wineserver_pids(str(prefix))
            time.sleep(0.05)
        if len(pids) != 1:
            raise RuntimeError(f"wineserver of {prefix}: {pids}")
        own = os.readlink(f"/proc/{pids[0]}/ns/net")
        wanted = os.stat(f"/run/netns/{self.ns[key]}").st_ino
        if own != f"net:[{wanted}]":
            raise RuntimeError(f"wineserver {pids[0]} of {prefix} is in {own}, not in {self.ns[key]}")
        return prefix

    def start(self, key, prefix, program, *args, display=None, stdin=subprocess.DEVNULL, cwd=None,
              stdout=subprocess.PIPE):
        """Starts a Windows program in namespace key under its prefix."""
        env = dict(os.environ, WINEPREFIX=str(prefix), **WINE_ENV)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        return subprocess.Popen(["ip", "netns", "exec", self.ns[key], "wine", str(program), *args], env=env,
                                stdin=stdin, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL, text=True,
                                encoding="utf-8", errors="replace")


def wineserver_pids(prefix):
    """The wineserver processes serving prefix (found by their environment)."""
    found = []
    want = f"WINEPREFIX={prefix}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if "wineserver" not in os.path.basename(os.readlink(f"/proc/{entry}/exe")):
                continue
            if want in open(f"/proc/{entry}/environ", "rb").read().split(b"\0"):
                found.append(int(entry))
        except OSError:
            continue
    return found


def shared_prefix():
    """The tests' shared, ready prefix (scripts/wine-run makes it once)."""
    prefix = ROOT / "build" / "wine" / "prefix"
    if os.environ.get("MLO_BIN"):
        prefix = pathlib.Path(os.environ["MLO_BIN"]).parent / "wine" / "prefix"
    if not (prefix / ".mlo-ready").exists():
        # Made outside the lab, where nothing maps a port: the program run is
        # the interpreter's own exit.
        subprocess.run([str(ROOT / "scripts" / "wine-run"), "cmd.exe", "/c", "exit"], capture_output=True,
                       timeout=300, env=dict(os.environ, MLO_WINE_ROOT=str(prefix.parent)))
    return prefix


def copy_prefix(source, target):
    """As scripts/wine-run copies: hard links, real copies of what Wine writes."""
    target = pathlib.Path(target)
    target.mkdir(parents=True)
    if subprocess.run(["cp", "-al", f"{source}/.", f"{target}/"], capture_output=True).returncode != 0:
        subprocess.run(["cp", "-a", f"{source}/.", f"{target}/"], check=True)
    for name in ("system.reg", "user.reg", "userdef.reg"):
        if (source / name).exists():
            subprocess.run(["cp", "--remove-destination", str(source / name), str(target / name)], check=True)
    shutil.rmtree(target / "drive_c" / "users", ignore_errors=True)
    shutil.copytree(source / "drive_c" / "users", target / "drive_c" / "users", symlinks=True)
    (target / ".mlo-ready").unlink(missing_ok=True)


def work_folder(name):
    base = pathlib.Path(os.environ.get("MLO_LAB_WORK", tempfile.gettempdir()))
    base.mkdir(parents=True, exist_ok=True)
    return pathlib.Path(tempfile.mkdtemp(prefix=f"mlo-lab-{name}-", dir=base))


def run_carrier_case(argv, cases, usage, folder):
    """A relay lab script's main: runs the case argv names in a work
    folder of its own (folder-CASE), timed; 77 with one SKIP line where the
    carrier lab cannot be made, 2 with the usage for an unknown case."""
    if len(argv) != 2 or argv[1] not in cases:
        print(usage)
        return 2
    reason = why_no_carrier_lab()
    if reason:
        print(f"SKIP relay lab {argv[1]}: {reason}")
        return 77
    work = work_folder(f"{folder}-{argv[1]}")
    started = time.monotonic()
    cases[argv[1]](work)
    print(f"FIGURE relay-{argv[1]}: case took {time.monotonic() - started:.1f} s")
    shutil.rmtree(work, ignore_errors=True)
    return 0


# --- a line that owns a few outside ports, and IPv6 through the router ---

# Documentation prefixes, which exist only inside the lab: the home network
# and the friend's network outside.
LAN6 = "2001:db8:77::"
LAN6_HOST = LAN6 + "2"
LAN6_OTHER = LAN6 + "3"
LAN6_ROUTER = LAN6 + "1"
OUTSIDE6 = "2001:db8:11::"
OUTSIDE6_ONLY = "2001:db8:12::"  # behind the friend's network: a PC with IPv6 only

DUAL_RULESET = """
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    meta l4proto ipv6-icmp accept
    iifname "br0" oifname "wan" accept
    iifname "br0" oifname "br0" accept
    jump miniupnpd
  }
  chain miniupnpd { }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    jump postrouting_miniupnpd
    MASQUERADE_PORTS
    meta nfproto ipv4 oifname "wan" masquerade
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
"""


class DualLab(Lab):
    """The lab's router with two more traits, each optional:

    outside_ports=(FIRST, LAST): a MAP-E-like line, which owns only these
    outside ports: the router's own translation uses no others (nftables
    masquerade to :FIRST-LAST) and miniupnpd maps into no others.
    ipv6=True: every namespace gets an address of a documentation prefix;
    the router forwards IPv6 without translation through a stateful
    firewall (new inbound dropped, replies let through) whose pinholes
    miniupnpd opens (IGD 2 WANIPv6FirewallControl). firewall_control=False
    makes a router that forwards IPv6 the same way but describes itself as
    IGD 1 with IPv6 off in miniupnpd: no pinholes, IPv4 mappings as before.
    """

    def __init__(self, work, outside_ports=None, ipv6=False, firewall_control=True, **kw):
        super().__init__(work, **kw)
        self.outside_ports = outside_ports
        self.ipv6 = ipv6
        self.firewall_control = firewall_control
        if ipv6:
            # A friend with IPv6 only, one hop further out: the friend's
            # namespace routes for it, as its provider would.
            self.ns["out6"] = self.ns["out"] + "6"

    @property
    def router_outside6(self):
        return OUTSIDE6 + "1"

    @property
    def friend_address6(self):
        return OUTSIDE6 + "2"

    @property
    def friend_only6(self):
        """The friend with IPv6 only (namespace out6)."""
        return OUTSIDE6_ONLY + "2"

    def _make_network(self):
        super()._make_network()
        ports = ""
        if self.outside_ports:
            # The line's own ports for whatever has ports; the rest as before.
            ports = ('meta nfproto ipv4 oifname "wan" meta l4proto { tcp, udp } masquerade '
                     f"to :{self.outside_ports[0]}-{self.outside_ports[1]}")
        rules = self.work / "router-dual.nft"
        rules.write_text("flush ruleset\n" + DUAL_RULESET.replace("MASQUERADE_PORTS", ports))
        self._ns("rt", "nft", "-f", str(rules))
        if not self.ipv6:
            return
        self._ns("rt", "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
        self._ns("rt", "ip", "-6", "addr", "add", LAN6_ROUTER + "/64", "dev", "br0", "nodad")
        self._ns("rt", "ip", "-6", "addr", "add", self.router_outside6 + "/64", "dev", "wan", "nodad")
        for key, address in (("lan", LAN6_HOST), ("lan2", LAN6_OTHER)):
            self._ns(key, "ip", "-6", "addr", "add", address + "/64", "dev", "eth0", "nodad")
            self._ns(key, "ip", "-6", "route", "add", "default", "via", LAN6_ROUTER)
        self._ns("out", "ip", "-6", "addr", "add", self.friend_address6 + "/64", "dev", "eth0", "nodad")
        self._ns("out", "ip", "-6", "route", "add", "default", "via", self.router_outside6)
        run("ip", "link", "add", "v6", "netns", self.ns["out"], "type", "veth", "peer", "name", "eth0", "netns",
            self.ns["out6"])
        self._ns("out", "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
        self._ns("out", "ip", "link", "set", "v6", "up")
        self._ns("out", "ip", "-6", "addr", "add", OUTSIDE6_ONLY + "1/64", "dev", "v6", "nodad")
        for link in ("lo", "eth0"):
            self._ns("out6", "ip", "link", "set", link, "up")
        self._ns("out6", "ip", "-6", "addr", "add", self.friend_only6 + "/64", "dev", "eth0", "nodad")
        self._ns("out6", "ip", "-6", "route", "add", "default", "via", OUTSIDE6_ONLY + "1")
        self._ns("rt", "ip", "-6", "route", "add", OUTSIDE6_ONLY + "/64", "via", self.friend_address6)
        # Link-local addresses come up with the links; the router's is
        # needed before anything on the LAN reaches it.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            text = self._ns("rt", "ip", "-6", "addr", "show", "tentative").stdout
            if "inet6" not in text:
                break
            time.sleep(0.05)

    def _daemon_conf(self):
        conf = super()._daemon_conf()
        if self.outside_ports:
            first, last = self.outside_ports
            conf = conf.replace("allow 1024-65535 ", f"allow {first}-{last} ")
        if self.ipv6 and self.firewall_control:
            conf += ("ipv6_disable=no\n"
                     ""
                     "ext_ifname6=wan\n")
        else:
            conf += "ipv6_disable=yes\n"
        if not self.firewall_control:
            conf += "force_igd_desc_v1=yes\n"
        return conf

    def pinholes(self):
        """The router's IPv6 pinholes as (address, port), read from the rules
        miniupnpd put into its chain (it matches the address as raw bytes:
        "@nh,192,128 0x2001...")."""
        text = self._ns("rt", "nft", "list", "chain", "inet", "filter", "miniupnpd").stdout
        found = set()
        for line in text.splitlines():
            words = line.split()
            if "@nh,192,128" not in words or "dport" not in words:
                continue
            raw = words[words.index("@nh,192,128") + 1][2:].rjust(32, "0")
            address = ipaddress.IPv6Address(bytes.fromhex(raw))
            found.add((str(address), int(words[words.index("dport") + 1])))
        return found


# --- A carrier NAT with a relay server ---------------------------------------
#
#   host PC (lan, 192.168.77.2) --+-- home router (rt: br0 192.168.77.1, NAT,
#   other PC (lan2, 192.168.77.3) -+   miniupnpd; wan 100.64.0.2) -- carrier NAT (cgn: 100.64.0.1 | 11.0.0.1)
#   -- internet (inet: bridge 11.0.0.10, the relay server) -- friend's router
#   (frt: 11.0.0.20, NAT with random outside ports) -- friend (fr, 192.168.88.2)
#
# The host has no inbound port anywhere: its router's outside address is the
# carrier's shared block, and the carrier NAT lets in only what answers a
# datagram that went out. The friend's router gives each destination another
# random outside port (a symmetric NAT), so the friend cannot be reached
# directly either; both reach the relay server.

CARRIER_SHARED = "100.64.0"
INTERNET = "11.0.0"
RELAY_SERVER = INTERNET + ".10"
FRIEND_ROUTER = INTERNET + ".20"
FRIEND_LAN = "192.168.88"

CARRIER_RULESET = """
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade
  }
}
table ip filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "inside" oifname "wan" accept
  }
}
"""

SYMMETRIC_RULESET = """
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade random
  }
}
table ip filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "inside" oifname "wan" accept
  }
}
"""


# The settings of a relay server's configuration that name its files; the
# lab gives its own on the command line.
SERVER_FILES = ("log-file", "userdb", "pidfile")


def why_no_carrier_lab():
    """A reason the carrier lab cannot be made here, or None."""
    return why_no_lab() or why_no_turnserver()


class CarrierLab(Lab):
    """The host behind its router and a carrier NAT, a relay server on the
    internet, a friend behind a symmetric NAT of its own, another PC on the
    host's home LAN (lan2). The home router runs miniupnpd (daemon=True),
    which can only map behind the carrier."""

    def __init__(self, work, daemon=True):
        super().__init__(work, daemon=daemon, outside=CARRIER_SHARED)
        tag = f"{os.getpid() % 100000}"
        self.ns = {k: f"mlo-cg{tag}-{k}" for k in ("lan", "lan2", "rt", "cgn", "inet", "frt", "fr")}
        self.relay_servers = []  # (process, log)
        self.relayed_range = (0, -1)  # the last server's relayed ports

    @property
    def router_outside(self):
        return CARRIER_SHARED + ".2"

    @property
    def friend_address(self):
        return FRIEND_LAN + ".2"

    def _make_network(self):
        for name in self.ns.values():
            run("ip", "netns", "add", name)
        ns = self.ns
        # (namespace, its link, peer namespace, the peer's link)
        for a, link_a, b, link_b in (("rt", "l1", "lan", "eth0"), ("rt", "l2", "lan2", "eth0"),
                                     ("rt", "wan", "cgn", "inside"), ("cgn", "wan", "inet", "c1"), ("inet", "c2", "frt", "wan"),
                                     ("frt", "inside", "fr", "eth0")):
            run("ip", "link", "add", link_a, "netns", ns[a], "type", "veth", "peer", "name", link_b, "netns", ns[b])
        self._ns("rt", "ip", "link", "add", "br0", "type", "bridge")
        for link in ("l1", "l2"):
            self._ns("rt", "ip", "link", "set", link, "master", "br0")
        self._ns("inet", "ip", "link", "add", "br0", "type", "bridge")
        for link in ("c1", "c2"):
            self._ns("inet", "ip", "link", "set", link, "master", "br0")
        links = {"lan": ("lo", "eth0"), "lan2": ("lo", "eth0"), "rt": ("lo", "l1", "l2", "br0", "wan"), "cgn": ("lo", "inside", "wan"),
                 "inet": ("lo", "c1", "c2", "br0"), "frt": ("lo", "wan", "inside"), "fr": ("lo", "eth0")}
        for key, names in links.items():
            for link in names:
                self._ns(key, "ip", "link", "set", link, "up")
        addresses = (("lan", "eth0", LAN_HOST), ("lan2", "eth0", LAN_OTHER), ("rt", "br0", LAN_ROUTER), ("rt", "wan", CARRIER_SHARED + ".2"),
                     ("cgn", "inside", CARRIER_SHARED + ".1"), ("cgn", "wan", INTERNET + ".1"),
                     ("inet", "br0", RELAY_SERVER), ("frt", "wan", FRIEND_ROUTER),
                     ("frt", "inside", FRIEND_LAN + ".1"), ("fr", "eth0", FRIEND_LAN + ".2"))
        for key, link, address in addresses:
            self._ns(key, "ip", "addr", "add", address + "/24", "dev", link)
        for key, via in (("lan", LAN_ROUTER), ("lan2", LAN_ROUTER), ("rt", CARRIER_SHARED + ".1"), ("fr", FRIEND_LAN + ".1")):
            self._ns(key, "ip", "route", "add", "default", "via", via)
        for key in ("rt", "cgn", "frt"):
            self._ns(key, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        for key, ruleset in (("rt", RULESET), ("cgn", CARRIER_RULESET), ("frt", SYMMETRIC_RULESET)):
            rules = self.work / f"{key}.nft"
            rules.write_text(ruleset)
            self._ns(key, "nft", "-f", str(rules))

    def start_relay_server(self, port, min_port, max_port, user, password, realm, server_relay=True, conf=None):
        """coturn on the internet's RELAY_SERVER; returns once it answers.
        conf: a configuration file to start from (its addresses, ports and
        files replaced by the lab's, the user added)."""
        name = f"turnserver-{port}"
        log = open(self.work / f"{name}.log", "w")
        if conf:
            # The lab's copy without the sample's own files: coturn keeps the
            # file's log-file over the command line's, which would log into
            # the machine's /var/log.
            text = pathlib.Path(conf).read_text()
            kept = [line for line in text.splitlines() if line.split("=", 1)[0].strip() not in SERVER_FILES]
            conf = self.work / f"{name}.conf"
            conf.write_text("\n".join(kept) + "\n")
        args = ["ip", "netns", "exec", self.ns["inet"], "turnserver", *(["-c", str(conf)] if conf else ["-n"]),
                f"--listening-ip={RELAY_SERVER}",
                f"--relay-ip={RELAY_SERVER}", f"--listening-port={port}", f"--min-port={min_port}",
                f"--max-port={max_port}", "--lt-cred-mech", f"--user={user}:{password}", f"--realm={realm}",
                "--no-tls", "--no-dtls", "--no-cli", "--no-tcp", "--no-tcp-relay", "--no-rfc5780",
                "--log-file=stdout", "--simple-log", "-v", f"--pidfile={self.work / (name + '.pid')}",
                f"--userdb={self.work / (name + '.db')}"]
        if server_relay:
            args.append("--server-relay")
        process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.relay_servers.append((process, log))
        self.relayed_range = (min_port, max_port)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("turnserver ended: " + (self.work / f"{name}.log").read_text())
            if "Relay ports initialization done" in (self.work / f"{name}.log").read_text(errors="replace"):
                time.sleep(0.3)
                return process
            time.sleep(0.05)
        raise RuntimeError("turnserver did not start: " + (self.work / f"{name}.log").read_text())

    def relayed_ports_held(self):
        """The relayed ports the server holds now: its sockets on
        RELAY_SERVER inside the relayed range, one per allocation (the
        server closes it when the allocation is deleted or runs out)."""
        first, last = self.relayed_range
        listing = self._ns("inet", "ss", "-H", "-u", "-a", "-n").stdout
        held = set()
        for line in listing.splitlines():
            words = line.split()
            if len(words) >= 4 and words[3].startswith(RELAY_SERVER + ":"):
                port = int(words[3].rsplit(":", 1)[1])
                if first <= port <= last:
                    held.add(port)
        return held

    def python(self, key, code, *args, timeout=60):
        """Runs a Python snippet in namespace key (a friend's plain socket)."""
        return self._ns(key, "python3", "-c", code, *args, check=False, timeout=timeout)

    def close(self):
        for process, log in self.relay_servers:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log.close()
        self.relay_servers = []
        super().close()
