#!/usr/bin/env python3
"""Exit benchmark: how often a test program dies at its exit under Wine when
the processors are scarce.

Wine 8.0 (Debian 12) kills a 32-bit process with SIGSEGV when it ends while
a thread it started is still inside Wine's thread start-up. Such a crash
needs a thread start close to the end and a busy machine, so this runs each
program N times pinned to two processors (taskset) on which two busy
processes spin all the while, and counts the runs by how they ended:

  ok       exit code 0
  failed   another exit code below 128 (a test failed: printed, not a crash)
  crashed  killed by a signal (exit code 128 + signal), or the SIGSEGV
           Wine reports as an exception code
  timeout  the run's time limit (MLO_RUN_TIMEOUT of scripts/wine-run)

  python3 bench/exit_crash/run_exit_bench.py [--runs 500] [--cpus 0,1]
      [--lanes 1] [--out FOLDER] PROGRAM.exe [PROGRAM.exe ...]

--lanes L runs L programs at a time, each lane on a processor pair of its
own (--cpus names the first pair; lane k uses the k-th pair after it, so
0,1 then 2,3 ...) with two busy processes of its own there: every run sees
two processors and two spinning processes, as with one lane. Each lane has
its own Wine prefix, kept running between its runs (scripts/wine-run with
WINEPREFIX set), and its own Xvfb display. Prints one line per program with
the counts, and the exit codes that were not 0; the output of every run
that did not end with 0 is kept in FOLDER.
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
# ntdll's code for an access violation, as an unsigned exit code.
ACCESS_VIOLATION = 0xC0000005


def classify(rc):
    if rc == 0:
        return "ok"
    if rc == 124:
        return "timeout"
    if rc >= 128 or rc < 0 or rc == ACCESS_VIOLATION:
        return "crashed"
    return "failed"


class Lane:
    """One processor pair with its load, its Wine prefix and its display."""

    def __init__(self, index, cpus, out):
        self.index = index
        self.cpus = cpus
        self.folder = os.path.join(out, "lane%d" % index)
        os.makedirs(self.folder, exist_ok=True)
        self.prefix = os.path.join(self.folder, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        self.env.setdefault("MLO_RUN_TIMEOUT", "300")
        self.load = []
        self.xvfb = None
        self.server = None

    def start(self):
        for _ in range(2):
            self.load.append(subprocess.Popen(
                ["taskset", "-c", self.cpus, sys.executable, "-c", "while True: pass"]))
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-extension", "MIT-SHM"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        # The prefix is made (a copy of the shared one) by a first program;
        # its server then stays for every run of the lane.
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.server = subprocess.Popen(["taskset", "-c", self.cpus, "wineserver", "-p", "-f"],
                                       env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

    def run(self, program, number):
        work = os.path.join(self.folder, "work")
        os.makedirs(work, exist_ok=True)
        # A file, not a pipe: Wine's services that a run starts keep the
        # lane's output open after the program.
        log = os.path.join(self.folder, "run.txt")
        started = time.monotonic()
        with open(log, "wb") as out:
            rc = subprocess.run(
                ["taskset", "-c", self.cpus, WINE_RUN, program, "--gtest_color=no"],
                env=self.env, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT).returncode
        seconds = time.monotonic() - started
        if rc < 0:
            rc = 128 - rc
        if rc != 0:
            name = "%s-%04d-rc%d.txt" % (os.path.basename(program), number, rc)
            shutil.copy(log, os.path.join(os.path.dirname(self.folder), name))
        return rc, seconds

    def server_folder(self):
        """Wine's folder for the prefix's server (as in scripts/wine-run)."""
        try:
            with open(os.path.join(self.prefix, "wineserver")) as f:
                name = f.read().strip()
        except OSError:
            return None
        st = os.stat(self.prefix)
        return os.path.join(os.environ.get("TMPDIR", "/tmp"), name,
                            "server-%x-%x" % (st.st_dev, st.st_ino))

    def stop(self):
        folder = self.server_folder()
        # The lane's server stays by itself (-p): ended here, long after
        # Wine's services of the lane have started.
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.server:
            self.server.wait(timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        for p in self.load + ([self.xvfb] if self.xvfb else []):
            p.kill()
            p.wait()
        shutil.rmtree(self.prefix, ignore_errors=True)
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def pairs(first, count):
    a, b = (int(x) for x in first.split(","))
    return ["%d,%d" % (a + 2 * k, b + 2 * k) for k in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=500)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--lanes", type=int, default=1)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    if os.cpu_count() is not None and 2 * args.lanes > os.cpu_count():
        sys.exit("--lanes %d needs %d processors" % (args.lanes, 2 * args.lanes))
    out = args.out or tempfile.mkdtemp(prefix="exit-bench.")
    os.makedirs(out, exist_ok=True)
    lanes = [Lane(i, cpus, out) for i, cpus in enumerate(pairs(args.cpus, args.lanes))]
    print("exit benchmark: %d runs per program, lanes on processors %s, each with two busy "
          "processes; output of runs that did not end with 0 in %s"
          % (args.runs, " ".join(l.cpus for l in lanes), out), flush=True)
    try:
        for lane in lanes:
            lane.start()
        for program in args.programs:
            program = os.path.abspath(program)
            counts = collections.Counter()
            codes = collections.Counter()
            durations = []
            lock = threading.Lock()
            next_run = [0]

            def work(lane):
                while True:
                    with lock:
                        if next_run[0] >= args.runs:
                            return
                        number = next_run[0]
                        next_run[0] += 1
                    rc, seconds = lane.run(program, number)
                    with lock:
                        counts[classify(rc)] += 1
                        durations.append(seconds)
                        if rc != 0:
                            codes[rc] += 1

            threads = [threading.Thread(target=work, args=(lane,)) for lane in lanes]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            durations.sort()
            print("%-28s runs %4d  ok %4d  failed %3d  crashed %3d  timeout %2d  "
                  "median %.1f s  exit codes %s"
                  % (os.path.basename(program), args.runs, counts["ok"], counts["failed"],
                     counts["crashed"], counts["timeout"], durations[len(durations) // 2],
                     dict(codes) or "-"), flush=True)
    finally:
        for lane in lanes:
            lane.stop()


if __name__ == "__main__":
    main()
