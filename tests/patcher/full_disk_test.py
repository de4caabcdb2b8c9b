#!/usr/bin/env python3
"""mlo_patch on a disk that fills up while it writes the online copy.

A tmpfs folder of a fixed size holds the game file with room for only part of
the copy. The patcher must say that it could not make the file, exit with 1,
and leave no partial marrowlantern_online.exe (nor its part file); an earlier
copy stays as it was. Making the folder needs root (mount); without it the
test is skipped (exit code 77)."""
import os
import subprocess
import sys
import tempfile

VERSION_AT = 0x259665
INSERT_AT = 0x2B36C0
# "ファイルの作成に失敗しました。" in Shift-JIS, as the console shows it.
CANNOT_CREATE = "ファイルの作成に失敗しました。".encode("cp932") + b"\r\n\r\n"
DONE = "marrowlantern_online.exe を作成しました。".encode("cp932")
SKIP = 77


def game_image(size):
    # Filler that is never 0xCC, and the version text in its place.
    data = bytearray(size)
    x = 7
    for i in range(size):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        data[i] = (x >> 24) if (x >> 24) != 0xCC else 0x11
    data[VERSION_AT:VERSION_AT + 8] = b"ver1.10\0"
    return bytes(data)


def run_patcher(folder):
    source = os.environ["MLO_SOURCE"]
    program = os.path.join(os.environ["MLO_BIN"], "mlo_patch.exe")
    # wine-run's own limit comes first, so that it still ends the prefix's
    # processes (a kill at this script's limit would leave them running).
    env = dict(os.environ, MLO_RUN_TIMEOUT="240")
    with open(os.devnull, "rb") as nothing:
        r = subprocess.run([os.path.join(source, "scripts", "wine-run"), program], cwd=folder,
                           stdin=nothing, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env, timeout=300)
    return r.returncode, r.stdout


def main():
    if os.geteuid() != 0:
        print("SKIP: making a full disk (mount -t tmpfs) needs root")
        return SKIP
    image = game_image(INSERT_AT + 4 + 3000)
    failures = []
    # (what, an earlier copy in the folder or None)
    cases = [("no earlier copy", None), ("an earlier copy", b"an earlier online copy" * 40)]
    for what, earlier in cases:
        folder = tempfile.mkdtemp(prefix="full_disk_", dir=os.getcwd())
        # Room for the game file and about a third of its copy.
        size_kb = (len(image) + (len(earlier) if earlier else 0)) // 1024 + 1024
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % size_kb, "tmpfs",
                                  folder]).returncode == 0
        if not mounted:
            print("SKIP: mount -t tmpfs is not allowed here")
            os.rmdir(folder)
            return SKIP
        try:
            with open(os.path.join(folder, "marrowlantern.exe"), "wb") as f:
                f.write(image)
            output = os.path.join(folder, "marrowlantern_online.exe")
            if earlier:
                with open(output, "wb") as f:
                    f.write(earlier)
            code, out = run_patcher(folder)
            print("%s: exit %d, output %r" % (what, code, out[:80]))
            names = sorted(os.listdir(folder))
            print("  folder holds %s" % names)
            if code != 1:
                failures.append("%s: exit code %d, not 1" % (what, code))
            if not out.startswith(CANNOT_CREATE):
                failures.append("%s: the message is not the failure to create the file" % what)
            if DONE in out:
                failures.append("%s: reported success" % what)
            if earlier:
                with open(output, "rb") as f:
                    if f.read() != earlier:
                        failures.append("%s: the earlier copy was changed" % what)
            elif os.path.exists(output):
                failures.append("%s: a partial copy of %d bytes was left"
                                % (what, os.path.getsize(output)))
            if os.path.exists(output + ".part"):
                failures.append("%s: the part file was left" % what)
            with open(os.path.join(folder, "marrowlantern.exe"), "rb") as f:
                if f.read() != image:
                    failures.append("%s: the game file changed" % what)
        finally:
            subprocess.run(["umount", folder])
            os.rmdir(folder)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
