#!/usr/bin/env python3
"""The router lab where the machine cannot make it: each missing piece is
simulated (a PATH without the tool, or an `ip` in front of the real one that
fails as it does in a chroot or without the right to make namespaces, or
that turns IPv6 off in every namespace it makes), and a case must print
its one SKIP line with the reason, exit with 77 before it builds anything
(no work folder, no namespace left), and CTest, running the lab's own
registration, must count it skipped. Needs root and a machine where the
lab can be made (else it is skipped itself)."""
import contextlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import routerlab  # noqa: E402
import test_router_lab  # noqa: E402

SKIPPED = 77
CASE = "upnp"
LAB_TESTS = pathlib.Path(os.environ.get("MLO_LAB_TESTS", routerlab.ROOT / "build" / "tests" / "portmap"))
REAL_IP = shutil.which("ip")

# `ip` in front of the real one: its failure for one sub-command, as seen.
FAKE_IP = {
    # / is no mount point (a chroot): `ip netns exec` cannot remount it.
    "exec": 'if [ "$1 $2" = "netns exec" ]; then\n'
            '  echo \'"mount --make-rslave /" failed: Invalid argument\' >&2; exit 1\nfi\n'
            'exec "$REAL_IP" "$@"\n',
    "add": 'if [ "$1 $2" = "netns add" ]; then\n'
           '  echo \'mkdir /run/netns failed: Permission denied\' >&2; exit 1\nfi\n'
           'exec "$REAL_IP" "$@"\n',
    # A kernel whose namespaces carry no IPv6.
    "ipv6": '"$REAL_IP" "$@" || exit\n'
            'if [ "$1 $2" = "netns add" ]; then\n'
            '  "$REAL_IP" netns exec "$3" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \\\n'
            '    net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.lo.disable_ipv6=1\nfi\n',
}


def path_without(folder, tool):
    """A PATH of one folder that links every program of today's PATH but tool."""
    folder.mkdir()
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            target = os.path.join(directory, name)
            if name != tool and not (folder / name).exists() and os.access(target, os.X_OK):
                (folder / name).symlink_to(target)
    return str(folder)


def path_with_fake_ip(folder, mode):
    folder.mkdir()
    (folder / "ip").write_text(f"#!/bin/sh\nREAL_IP={REAL_IP}\n" + FAKE_IP[mode])
    (folder / "ip").chmod(0o755)
    return str(folder) + os.pathsep + os.environ["PATH"]


# (what is missing, how: ("without", tool) or ("ip", mode), extra need of the
# case, the reason printed)
ROWS = [
    ("namespace cannot be entered", ("ip", "exec"), None,
     'a network namespace cannot be entered: "mount --make-rslave /" failed: Invalid argument'),
    ("namespace cannot be made", ("ip", "add"), None,
     "a network namespace cannot be made: mkdir /run/netns failed: Permission denied"),
    ("no ip", ("without", "ip"), None, "ip is not installed (iproute2)"),
    ("no miniupnpd", ("without", routerlab.MINIUPNPD), None, "miniupnpd is not installed (miniupnpd-nftables)"),
    ("no turnserver", ("without", "turnserver"), routerlab.need_turnserver, "turnserver is not installed (coturn)"),
    ("no IPv6", ("ip", "ipv6"), routerlab.need_ipv6,
     "no IPv6 in a network namespace: OSError: [Errno 99] Cannot assign requested address"),
]


def probe_namespaces(pid):
    listed = subprocess.run([REAL_IP, "netns", "list"], capture_output=True, text=True, timeout=20).stdout
    return [line.split()[0] for line in listed.splitlines() if line.startswith("mlo-pm-probe")
            and line.split()[0].endswith(f"-{pid}")]


class LabSkips(unittest.TestCase):
    def setUp(self):
        self.temp = pathlib.Path(tempfile.mkdtemp(prefix="mlo-lab-skips-"))
        self.work = self.temp / "work"

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def simulated_path(self, how):
        kind, what = how
        if kind == "without":
            return path_without(self.temp / "bin", what)
        return path_with_fake_ip(self.temp / "bin", what)

    def test_each_missing_piece_skips_the_case_with_its_reason(self):
        for what, how, need, reason in ROWS:
            with self.subTest(what):
                path = self.simulated_path(how)
                try:
                    if need is None:
                        # The case's own program, as CTest runs it.
                        env = dict(os.environ, PATH=path, MLO_LAB_WORK=str(self.work))
                        proc = subprocess.Popen([sys.executable, str(HERE / "test_router_lab.py"), CASE], env=env,
                                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                        out, _ = proc.communicate(timeout=120)
                        code, pid = proc.returncode, proc.pid
                    else:
                        # A case that needs more than the lab (none does yet).
                        code, out = self.main_with_need(path, need)
                        pid = os.getpid()
                    self.assertEqual((code, out), (SKIPPED, f"SKIP router lab {CASE}: {reason}\n"))
                    self.assertFalse(self.work.exists(), "a work folder was made")
                    self.assertEqual(probe_namespaces(pid), [])
                finally:
                    for made in (self.temp / "bin", self.work):
                        shutil.rmtree(made, ignore_errors=True)

    def main_with_need(self, path, need):
        saved_path, saved_work = os.environ["PATH"], os.environ.get("MLO_LAB_WORK")
        test_router_lab.NEEDS[CASE] = (need,)
        os.environ.update(PATH=path, MLO_LAB_WORK=str(self.work))
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                code = test_router_lab.main(["test_router_lab.py", CASE])
        finally:
            del test_router_lab.NEEDS[CASE]
            os.environ["PATH"] = saved_path
            if saved_work is None:
                os.environ.pop("MLO_LAB_WORK")
            else:
                os.environ["MLO_LAB_WORK"] = saved_work
        return code, out.getvalue()

    def test_ctest_counts_a_skipped_case_as_skipped(self):
        """The lab's registration as built, run by CTest in a folder of its own."""
        registered = LAB_TESTS / "CTestTestfile.cmake"
        self.assertTrue(registered.exists(), registered)
        here = self.temp / "ctest"
        here.mkdir()
        shutil.copy(registered, here)
        env = dict(os.environ, PATH=path_with_fake_ip(self.temp / "bin", "exec"))
        proc = subprocess.run(["ctest", "-R", f"^PortMapLab_{CASE}$", "--output-on-failure"], cwd=here, env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, rf"PortMapLab_{CASE} \.+\*+Skipped")
        self.assertIn(f"PortMapLab_{CASE} (Skipped)", proc.stdout)


def main():
    reason = routerlab.why_no_lab() or routerlab.why_no_turnserver() or routerlab.why_no_ipv6()
    if reason:
        print(f"SKIP the lab's skips cannot be shown here: {reason}")
        return SKIPPED
    result = unittest.main(verbosity=2, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
