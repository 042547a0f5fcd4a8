"""A directory that strangers upload to, run over by root as a cron job would, and tried as a
hostile uploader would: names that are paths elsewhere, links planted where the report and
the log go, a process swapping those names under the run, settings files a stranger wrote,
a comment file that reads short, and names that drive a terminal. After each case nothing
outside the directory has changed, and the honest archives beside the hostile ones are
stamped."""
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
from heap_fault import exhausting_prefix, wide_directory_archive
from test_runtime_error import SHADE, SUPPORT_LINE
from vnlrun import BINARY, CORPUS, ScratchTestCase, run_vnl, tree_digests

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
        self.victims = tree_digests(self.outside)
        self.addCleanup(self.assertOutsideUnchanged)

    def assertOutsideUnchanged(self):
        self.assertEqual(tree_digests(self.outside), self.victims, "nothing outside the directory changes")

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


class ReportLinkTest(HostileDirectoryTestCase):
    """A run whose heap gives out (runtime error 203) appends the report PELLIMOR.ERR to the
    current directory: here the upload directory."""

    def setUp(self):
        super().setUp()
        self.first = self.honest("A.ZIP")[0]
        wide_directory_archive(self.up / "B.ZIP")
        self.report = self.up / "PELLIMOR.ERR"
        self.limited = exhausting_prefix(self, self.up, ["/L"], env=self.env())

    def run_up(self, *args, prefix=(), **kwargs):
        return super().run_up(*args, prefix=[*prefix, *self.limited], **kwargs)

    def assertFramedWithoutReport(self, run):
        self.assertEqual(run.code, 203, run.text)
        self.assertIn(SHADE * 60, run.text)
        self.assertStamped(self.first)

    def test_a_planted_link_is_a_report_that_cannot_be_opened(self):
        cases = [("a link to a file", self.outside / "secret.txt"), ("a dangling link", self.outside / "new.txt"),
                 ("a link to a link", self.up / "other"), ("a relative link", Path("../outside/secret.txt"))]
        (self.up / "other").symlink_to(self.outside / "secret.txt")
        for label, target in cases:
            with self.subTest(label):
                self.report.symlink_to(target)
                shutil.copyfile(CORPUS / "infozip-deflate.zip", self.first)
                self.assertFramedWithoutReport(self.run_up("/L"))
                self.assertEqual(os.readlink(self.report), str(target))
                self.assertFalse((self.outside / "new.txt").exists(), "a dangling link's target is never made")
                self.report.unlink()

    def test_an_honest_report_still_loses_only_what_follows_its_end_mark(self):
        self.report.write_bytes(b"an earlier report\r\n\x1a")
        self.run_up("/L")
        self.assertTrue(self.report.read_bytes().startswith(b"an earlier report\r\n\r\n"))
        self.assertNotIn(b"\x1a", self.report.read_bytes())

    @unittest.skipUnless(shutil.which("gdb") and platform.machine() == "x86_64", "needs gdb on x86-64")
    def test_a_link_put_in_between_the_test_and_the_create_is_not_followed(self):
        # Held when the first open of the report's name has returned (it found nothing),
        # while a link is put in its place.
        opens_report = '$_streq((char*)$rsi, "PELLIMOR.ERR")'
        prefix = ["gdb", "-q", "-batch", "-return-child-result", "-ex", "catch syscall openat",
                  "-ex", f"condition 1 {opens_report}", "-ex", "run", "-ex", "continue",
                  "-ex", f"shell ln -s '{self.outside / 'secret.txt'}' '{self.report}'", "-ex", "delete",
                  "-ex", "continue", "--args"]
        run = self.run_up("/L", prefix=prefix)
        found = SUPPORT_LINE.search(run.text)
        self.assertIsNotNone(found, run.text)
        self.assertEqual((run.code, found.group(1)), (5, "005"), run.text)
        self.assertTrue(self.report.is_symlink())

    def test_a_process_swapping_a_link_in_and_out_never_leads_the_report_outside(self):
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(self.report), str(self.outside / "secret.txt")])
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        for _ in range(20):
            shutil.copyfile(CORPUS / "infozip-deflate.zip", self.first)
            run = self.run_up("/L")
            self.assertIn(run.code, (203, 5), run.text)
            self.assertStamped(self.first)
            self.assertOutsideUnchanged()


class LogLinkTest(HostileDirectoryTestCase):
    """The log goes to the current directory when the home is there (an empty home does
    that); failures are archives that are no archives, which the batch passes by."""

    def setUp(self):
        super().setUp()
        self.good = self.honest("A.ZIP", "C.ZIP")
        for name in ["B.ZIP", "D.ZIP"]:
            (self.up / name).write_bytes(damaged_no_signature((CORPUS / "infozip-store.zip").read_bytes()))
        self.log = self.up / "VNL.LOG"

    def run_here(self):
        run = self.run_up(env=self.env(VNL_HOME=str(self.up)))
        self.assertEqual(run.code, 0, run.text)
        self.assertIn("2 errors detected.", run.text)
        self.assertStamped(*self.good)
        return run

    def test_a_planted_link_loses_the_log_lines_and_the_run_goes_on(self):
        for label, target in [("a link to a file", self.outside / "secret.txt"),
                              ("a dangling link", self.outside / "new.log")]:
            with self.subTest(label):
                self.log.symlink_to(target)
                self.run_here()
                self.assertFalse((self.outside / "new.log").exists(), "a dangling link's target is never made")
                self.assertTrue(self.log.is_symlink())
                self.log.unlink()

    def test_a_process_swapping_a_link_in_and_out_never_leads_the_log_outside(self):
        for number in range(300):
            (self.up / f"E{number:03}.ZIP").write_bytes(b"no archive")
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(self.log), str(self.outside / "secret.txt")])
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        for _ in range(3):
            run = self.run_up(env=self.env(VNL_HOME=str(self.up)))
            self.assertEqual(run.code, 0, run.text)
            self.assertIn("302 errors detected.", run.text)
            self.assertStamped(*self.good)
            self.assertOutsideUnchanged()

    def test_two_runs_sharing_one_log_lose_and_garble_no_line(self):
        count = 2000
        runs = []
        for side in ["left", "right"]:
            folder = self.up / side
            folder.mkdir()
            for number in range(count):
                (folder / f"{side[0].upper()}{number:04}.ZIP").write_bytes(b"no archive")
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(self.env(VNL_ROWS="10"))
        runs = [subprocess.Popen([BINARY], cwd=self.up / side, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for side in ["left", "right"]]
        self.assertEqual([run.wait(timeout=300) for run in runs], [0, 0])
        lines = (self.dir / "VNL.LOG").read_bytes().split(b"\r\n")
        self.assertEqual(lines.pop(), b"")
        names = []
        for line in lines:
            found = LOG_LINE.fullmatch(line.decode("latin-1"))
            self.assertIsNotNone(found, line)
            names.append(found.group(1))
        expected = [str(self.up / side / f"{side[0].upper()}{number:04}.ZIP") for side in ["left", "right"]
                    for number in range(count)]
        self.assertEqual(sorted(names), expected)


class SettingsTrustTest(HostileDirectoryTestCase):
    """Settings files are used only when owned by the running user or root and not writable by
    others; any other is passed over as a missing one is, so the site's own settings stand."""

    def setUp(self):
        super().setUp()
        self.good = self.honest("GOOD.ZIP")[0]
        self.drive = self.dir / "drive"  # drive C:, where the default comment file C:\LOGO is
        self.drive.mkdir()
        (self.drive / "LOGO").write_bytes(b"the default comment")
        self.mine = self.up / "MINE.TXT"
        self.mine.write_bytes(b"the uploader's comment")

    def uploaded(self, name: str, text: str, owner: int = NOBODY, mode: int = 0o644) -> Path:
        path = self.up / name
        path.write_bytes(text.encode() + b"\r\n")
        os.chown(path, owner, owner)
        path.chmod(mode)
        return path

    def comment_after(self, *args, env=None) -> bytes:
        shutil.copyfile(CORPUS / "infozip-deflate.zip", self.good)
        run = self.run_up(*args, env=env or self.env(VNL_DRIVE_C=str(self.drive)))
        self.assertEqual(run.code, 0, run.text)
        return zip_comment(self.good)

    def test_a_configuration_file_in_the_directory(self):
        stamp_secret = f"COMMENTFILE={self.outside / 'secret.txt'}"
        linked = self.etc / "linked.cfg"  # root's own, reached through an uploader's link
        linked.write_bytes(stamp_secret.encode() + b"\r\n")
        cases = [
            ("owned by another user", NOBODY, 0o644, COMMENT),
            ("root's, but anybody may write it", 0, 0o666, COMMENT),
            ("root's and writable by its group only", 0, 0o664, COMMENT),
            ("root's", 0, 0o644, b"the uploader's comment"),
        ]
        for label, owner, mode, expected in cases:
            with self.subTest(label):
                config = self.uploaded("vnl.cfg", f"COMMENTFILE={self.mine}", owner, mode)
                self.assertEqual(self.comment_after(), expected)
                config.unlink()
        with self.subTest("an uploader's link to a file root owns"):
            link = self.up / "vnl.cfg"
            link.symlink_to(linked)
            os.lchown(link, NOBODY, NOBODY)
            self.assertEqual(self.comment_after(), COMMENT)

    def test_files_named_by_switches(self):
        cases = [
            ("/CFG= owned by another user", ["/CFG=vnl.cfg"], f"COMMENTFILE={self.mine}", NOBODY, b"the default comment"),
            ("/CFG= owned by root", ["/CFG=vnl.cfg"], f"COMMENTFILE={self.mine}", 0, b"the uploader's comment"),
            ("/CmdLine= owned by another user", ["/CmdLine=args"], "/S", NOBODY, COMMENT),
            ("/CmdLine= owned by root", ["/CmdLine=args"], "/S", 0, b""),
        ]
        for label, args, text, owner, expected in cases:
            with self.subTest(label):
                name = args[0].split("=")[1]
                self.uploaded(name, text, owner)
                self.assertEqual(self.comment_after(*args), expected)
                (self.up / name).unlink()

    @unittest.skipUnless(shutil.which("setpriv"), "setpriv is not installed")
    def test_the_running_user_trusts_its_own_files_and_not_another_users(self):
        self.dir.chmod(0o755)
        for path in [self.up, self.good, self.mine, self.comment]:
            os.chown(path, NOBODY, NOBODY)
        as_nobody = ["sh", "-c", 'chown 65534 "$VNL_SCREEN_DUMP" && exec setpriv --reuid=65534 --regid=65534 '
                     '--clear-groups "$@"', "sh"]
        env = self.env(VNL_DRIVE_C=str(self.drive), VNL_HOME=str(self.up))
        for label, owner, expected in [("its own", NOBODY, b"the uploader's comment"),
                                       ("another user's", STRANGER, COMMENT)]:
            with self.subTest(label):
                self.uploaded("vnl.cfg", f"COMMENTFILE={self.mine}", owner)
                shutil.copyfile(CORPUS / "infozip-deflate.zip", self.good)
                run = run_vnl([], self.up, env=env, prefix=as_nobody)
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual(zip_comment(self.good), expected)


class ShortCommentTest(HostileDirectoryTestCase):
    def sysfs_file_that_reads_short(self):
        """A file under /sys that root may open for reading and writing, whose size says more
        than a read gives."""
        for candidate in ["/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/mm/ksm/run",
                          "/sys/kernel/profiling"]:
            path = Path(candidate)
            try:
                facts = path.stat()
                if facts.st_mode & stat.S_IWUSR and 0 < len(path.read_bytes()) < facts.st_size < 65536:
                    return path
            except OSError:
                continue
        self.skipTest("no file here reads shorter than its size")

    def test_a_comment_file_that_reads_shorter_than_its_size_is_refused(self):
        short = self.sysfs_file_that_reads_short()
        config = self.etc / "short.cfg"
        config.write_bytes(f"COMMENTFILE={short}\r\n".encode())
        untouched = self.honest("GOOD.ZIP")[0].read_bytes()
        run = self.run_up(f'/CFG="{config}"')
        self.assertEqual(run.code, 1, run.text)
        self.assertIn(f"Unable to read ZIP Comment File {str(short).upper()}!", run.text)
        self.assertEqual((self.up / "GOOD.ZIP").read_bytes(), untouched)


if __name__ == "__main__":
    unittest.main()
