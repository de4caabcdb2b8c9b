#!/usr/bin/env python3
"""The players' archive is the same, byte for byte, each time one commit is
packed: scripts/package run twice (seconds apart, in another time zone and
under another umask) gives archives of one SHA-256. Every entry is dated
with the commit's time (or SOURCE_DATE_EPOCH's), and carries the same
attributes; the programs as built hold no link time, and in the archive
the archive's date."""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_guide import load_package_script  # noqa: E402
import guide_texts  # noqa: E402

SOURCE = guide_texts.SOURCE
BUILD = os.environ.get("MLO_BUILD_DIR", os.path.join(SOURCE, "build"))
PACKAGE = os.path.join(SOURCE, "scripts", "package")
# A date of its own for the SOURCE_DATE_EPOCH case (2030-06-15 12:34:56).
OTHER_STAMP = 1907843696


def pack(out, **env):
    """Runs scripts/package into out; the archive's path."""
    run_env = dict(os.environ, MLO_BUILD_DIR=BUILD)
    run_env.pop("SOURCE_DATE_EPOCH", None)
    run_env.update(env)
    r = subprocess.run([PACKAGE, "--out", out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=run_env, timeout=300)
    assert r.returncode == 0, "scripts/package failed:\n" + r.stdout.decode(errors="replace")
    names = [n for n in os.listdir(out) if n.endswith(".zip")]
    assert len(names) == 1, names
    return os.path.join(out, names[0])


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def pe_link_time(data):
    """The COFF header's TimeDateStamp of a PE image."""
    at = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[at:at + 4] == b"PE\0\0", "not a PE image"
    return struct.unpack_from("<I", data, at + 8)[0]


def commit_time():
    r = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct", "HEAD"], stdout=subprocess.PIPE,
                       text=True, check=True, timeout=30)
    return int(r.stdout)


def zip_date(stamp):
    """The date a zip entry shows for stamp (two-second steps)."""
    return time.gmtime(stamp - stamp % 2)[:6]


class ReproducibleArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = load_package_script()
        cls.temp = tempfile.TemporaryDirectory(prefix="mlo-package-")
        cls.first = pack(os.path.join(cls.temp.name, "first"))
        # Long enough for a date taken from the clock to show in the entries.
        time.sleep(2.2)
        old = os.umask(0o077)
        try:
            cls.second = pack(os.path.join(cls.temp.name, "second"), TZ="Asia/Tokyo")
        finally:
            os.umask(old)
        cls.dated = pack(os.path.join(cls.temp.name, "dated"), SOURCE_DATE_EPOCH=str(OTHER_STAMP))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_two_packings_of_one_commit_are_the_same_bytes(self):
        self.assertEqual(sha256(self.first), sha256(self.second))

    def test_entries_are_dated_by_the_commit_or_source_date_epoch(self):
        for archive, stamp in ((self.first, commit_time()), (self.dated, OTHER_STAMP)):
            with zipfile.ZipFile(archive) as z:
                for info in z.infolist():
                    self.assertEqual(info.date_time, zip_date(stamp), (archive, info.filename))

    def test_every_entry_has_the_same_attributes(self):
        with zipfile.ZipFile(self.first) as z:
            infos = z.infolist()
        self.assertTrue(infos)
        for info in infos:
            shown = (info.create_system, oct(info.external_attr >> 16), info.extra, info.comment,
                     info.compress_type)
            self.assertEqual(shown, (3, "0o100644", b"", b"", zipfile.ZIP_DEFLATED), info.filename)

    def test_programs_hold_no_link_time_and_the_archive_date_when_packed(self):
        stamp = commit_time()
        with zipfile.ZipFile(self.first) as z:
            top = z.namelist()[0].split("/")[0]
            for exe, folder in self.package.DELIVERABLES:
                with open(os.path.join(BUILD, "bin", exe), "rb") as f:
                    self.assertEqual(pe_link_time(f.read()), 0, "as built: " + exe)
                packed = z.read("%s/%s/%s" % (top, folder, exe))
                self.assertEqual(pe_link_time(packed), stamp, "packed: " + exe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
