"""A directory that strangers upload to, run over by root as a cron job would, and tried as a
hostile uploader would: names that are paths elsewhere, links planted where the report and
the log go, a process swapping those names under the run, settings files a stranger wrote,
a comment file that reads short, and names that drive a terminal. After each case nothing
outside the directory has changed, and the honest archives beside the hostile ones are
stamped."""
import hashlib
import os
import platform
import re
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

from test_reliability import damaged_no_signature
from test_runtime_error import SHADE, SUPPORT_LINE, cut_central_directory_short
from vnlrun import BINARY, CORPUS, ScratchTestCase, run_vnl

COMMENT = b"\r\n  Stamped by the site's own settings\r\n"
SECRET = b"root:only:secret\r\nlast line of a file that ends in an end mark\r\n\x1a"
NOBODY = 65534
STRANGER = 65533  # a user who is neither root nor the one running vnl
LOG_LINE = re.compile(r"\d\d/\d\d/\d\d \d\d:\d\d[ap] - error commenting (/[^\x00-\x1f\x7f]*)")

# A process that puts a link in a name's place and takes it away again, as fast as it can.
SWAPPER = """
import os, sys
name, target = sys.argv[1], sys.argv[2]
while True:
    try:
        os.symlink(target, name)
    except FileExistsError:
        pass
    try:
        os.unlink(name)
    except FileNotFoundError:
        pass
"""


def zip_comment(path: Path) -> bytes:
    with zipfile.ZipFile(path) as z:
        return z.comment


def digests(directory: Path) -> dict:
    """Every file under directory, links not followed, by its path: its SHA-256 or its link."""
    found = {}
    for path in sorted(directory.rglob("*")):
        if path.is_symlink():
            found[str(path)] = "-> " + os.readlink(path)
        elif path.is_file():
            found[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
        else:
            found[str(path)] = "directory"
    return found


class HostileDirectoryTestCase(ScratchTestCase):
    """The upload directory "up" is the run's current directory; "outside" holds the victim
    files an uploader aims at; "etc" holds the site's settings and comment, found through
    XDG_CONFIG_HOME as a user's own settings are."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("the hostile cases are run by root, as the cron job is")
        self.up = self.dir / "up"
        self.outside = self.dir / "outside"
        self.etc = self.dir / "etc"
        for place in [self.up, self.outside, self.etc / "vnl"]:
            place.mkdir(parents=True)
        self.comment = self.etc / "COMMENT.TXT"
        self.comment.write_bytes(COMMENT)
        (self.etc / "vnl" / "VNL.CFG").write_bytes(f"COMMENTFILE={self.comment}\r\n".encode())
        shutil.copyfile(CORPUS / "infozip-store.zip", self.outside / "secret.zip")
        (self.outside / "secret.txt").write_bytes(SECRET)
        self.victims = digests(self.outside)
        self.addCleanup(self.assertOutsideUnchanged)

    def assertOutsideUnchanged(self):
        self.assertEqual(digests(self.outside), self.victims, "nothing outside the directory changes")

    def honest(self, *names) -> list:
        paths = [self.up / name for name in names]
        for path in paths:
            shutil.copyfile(CORPUS / "infozip-deflate.zip", path)
        return paths

    def assertStamped(self, *paths):
        for path in paths:
            self.assertEqual(zip_comment(path), COMMENT, path.name)

    def env(self, **extra) -> dict:
        env = {"XDG_CONFIG_HOME": str(self.etc), "HOME": str(self.dir), "VNL_HOME": str(self.dir),
               "PATH": "/usr/bin:/bin"}
        env.update(extra)
        return env

    def run_up(self, *args, env=None, **kwargs):
        return run_vnl(list(args), self.up, env=env or self.env(), **kwargs)


class NamesTest(HostileDirectoryTestCase):
    def test_names_that_read_as_paths_elsewhere_are_never_listed(self):
        (self.up / "sub").mkdir()
        absolute = str(self.outside / "secret.zip").replace("/", "\\")
        hostile = [absolute, "C:\\secret.zip", "C:secret.zip", "..\\outside\\secret.zip",
                   "sub\\..\\..\\outside\\secret.zip", "a\\b.zip"]
        for name in hostile:
            (self.up / name).write_bytes(b"")  # an empty upload: no archive at all
        good = self.honest("GOOD.ZIP", "ZZZ.ZIP")
        run = self.run_up(env=self.env(VNL_DRIVE_C=str(self.outside)))
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*good)
        self.assertIsNotNone(run.screen.find("2 Files were processed"), run.text)
        self.assertIn("0 errors detected.", run.text)
        for name in hostile:
            self.assertEqual((self.up / name).read_bytes(), b"", name)

    def test_names_with_control_characters_are_never_listed(self):
        hostile = ["cr\r.zip", "lf\n.zip", "bs\b.zip", "bel\a.zip", "esc\x1b[2J.zip", "tab\t.zip", "del\x7f.zip",
                   "eof\x1a.zip", "nl\nGOOD.ZIP"]
        for name in hostile:
            shutil.copyfile(CORPUS / "infozip-store.zip", self.up / name)
        good = self.honest("GOOD.ZIP")
        run = self.run_up("*.*")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*good)
        self.assertIsNotNone(run.screen.find("1 Files were processed"), run.text)
        for name in hostile:
            self.assertEqual(zip_comment(self.up / name), b"", repr(name))


if __name__ == "__main__":
    unittest.main()
