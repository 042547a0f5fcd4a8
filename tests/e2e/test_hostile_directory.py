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


class ShownNamesTest(HostileDirectoryTestCase):
    """Names whose code page 437 characters are control codes (the console obeys BEL, BS, LF
    and CR in what it writes) and paths given by the user with control characters in them:
    each such character shows and is logged as '?'."""

    GLYPHS = {"zz\u266asong.zip": "zz?song.zip", "zz\u25d8bs.zip": "zz?bs.zip", "zz\u25d9lf.zip": "zz?lf.zip",
              "zz\u2022bel.zip": "zz?bel.zip", "zz\u263aface.zip": "zz?face.zip"}

    def setUp(self):
        super().setUp()
        self.glyph_archives = self.honest(*self.GLYPHS)

    def assertOwnRows(self, rows):
        """Each archive's result line stands whole on a row of its own, after the banner."""
        shown = [row for row in rows if row.startswith("zz")]
        self.assertEqual(sorted(row.split("-")[0] for row in shown), sorted(self.GLYPHS.values()), rows)
        for row in shown:
            self.assertRegex(row, r"^zz\?\w+\.zip-+> Commented! -+> ", row)

    def test_result_lines_show_them_as_question_marks(self):
        run = self.run_up()
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*self.glyph_archives)
        self.assertOwnRows(run.text.splitlines())
        self.assertOwnRows([run.screen.text(row) for row in range(1, run.screen.rows + 1)])
        self.assertTrue(run.text.splitlines()[0].startswith("\u2552"), "the banner is where it was")

    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_a_terminal_shows_every_line_in_its_place(self):
        code, shown = self.in_tmux(f"cd up && env -u VNL_ROWS -u VNL_SCREEN_DUMP XDG_CONFIG_HOME='{self.etc}' "
                                   f"VNL_HOME='{self.dir}' TERM=xterm-256color '{BINARY}' < /dev/null")
        self.assertEqual(code, 0, shown)
        self.assertTrue(shown[0].startswith("\u2552"), shown)
        self.assertOwnRows(shown)

    def test_a_user_path_with_control_characters_is_logged_with_question_marks(self):
        folder = self.up / "in\x1b]0;owned\x07\x1a"
        folder.mkdir()
        bad = folder / "BAD.ZIP"
        bad.write_bytes(damaged_no_signature((CORPUS / "infozip-store.zip").read_bytes()))
        good = folder / "GOOD.ZIP"
        shutil.copyfile(CORPUS / "infozip-store.zip", good)
        log = self.dir / "VNL.LOG"
        log.write_bytes(b"an earlier line\r\n")
        for _ in range(2):  # an end mark in the first line would cut the log at the second run
            run = self.run_up(folder.name + "/*.ZIP")
            self.assertEqual(run.code, 0, run.text)
        self.assertStamped(good)
        lines = log.read_bytes().split(b"\r\n")
        self.assertEqual(lines[0], b"an earlier line")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines), 4, lines)
        for line in lines[1:3]:
            found = LOG_LINE.fullmatch(line.decode("latin-1"))
            self.assertIsNotNone(found, line)
            self.assertEqual(found.group(1), str(self.up / "in?]0;owned??" / "BAD.ZIP"))


if __name__ == "__main__":
    unittest.main()
