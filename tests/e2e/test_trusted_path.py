"""The whole path trusted, tried as a hostile uploader would: directories of the mask that are
a stranger's links or swapped for them mid-run, a comment file swapped or shadowed, settings
a group or an ACL may write, files VNL creates under a default ACL, hard links to root's files,
and names that forge lines. Root runs vnl; the stranger is uid 65534. After each case nothing
outside the upload directory has changed, and the honest archives beside the hostile ones are
stamped."""
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest
from pathlib import Path

from test_hostile_directory import COMMENT, SECRET, zip_comment
from test_reliability import damaged_no_signature
from vnlrun import BINARY, CORPUS, ScratchTestCase, run_vnl, tree_digests, written_facts

NOBODY = 65534
AS_STRANGER = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
HAVE_SETFACL = shutil.which("setfacl") is not None and shutil.which("getfacl") is not None

# A stranger's process that flips a directory's name between the real directory and a link
# to elsewhere, for a bounded number of rounds and time.
FLIPPER = """
import os, sys, time
name, target, rounds, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
aside = name + ".real"
end = time.monotonic() + seconds
for _ in range(rounds):
    if time.monotonic() > end:
        break
    try:
        os.rename(name, aside)
        os.symlink(target, name)
        os.unlink(name)
        os.rename(aside, name)
    except OSError:
        pass
if os.path.islink(name):
    os.unlink(name)
if os.path.isdir(aside) and not os.path.exists(name):
    os.rename(aside, name)
"""


def acl_entries(path: Path) -> list:
    """The ACL entries beyond the three the mode bits are, as getfacl lists them."""
    listed = subprocess.run(["getfacl", "-cp", str(path)], capture_output=True, text=True, check=True).stdout
    base = {"user::", "group::", "other::"}
    return [line for line in listed.splitlines() if line and not any(line.startswith(b) for b in base)]


class TrustedPathTestCase(ScratchTestCase):
    """"up" is the upload directory (0777) and the run's current directory; "root" holds
    root's own archives and files a stranger aims at; "etc/vnl" the site's settings, found
    through XDG_CONFIG_HOME; "home" the log's place. Everything but "up" and "home" is hashed
    before each test and compared after it."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("the hostile cases are run by root with setpriv, as the cron job and the stranger are")
        self.dir.chmod(0o755)
        self.up = self.dir / "up"
        self.root = self.dir / "root"
        self.etc = self.dir / "etc"
        self.home = self.dir / "home"
        for place in [self.up, self.root / "archives", self.etc / "vnl", self.home]:
            place.mkdir(parents=True)
        self.up.chmod(0o777)
        self.root.chmod(0o700)
        self.comment = self.etc / "COMMENT.TXT"
        self.comment.write_bytes(COMMENT)
        self.settings(f"COMMENTFILE={self.comment}")
        shutil.copyfile(CORPUS / "infozip-store.zip", self.root / "archives" / "ROOT.ZIP")
        (self.root / "secret.txt").write_bytes(SECRET)
        (self.root / "secret.txt").chmod(0o600)

    def settings(self, text: str):
        (self.etc / "vnl" / "VNL.CFG").write_bytes(text.encode() + b"\r\n")

    def outside_digests(self) -> dict:
        """Every file but those of the upload directory and the log's place, links not followed."""
        return tree_digests(self.dir, skip=(self.up, self.home))


    def honest(self, *names, where: Path = None) -> list:
        paths = [(where or self.up) / name for name in names]
        for path in paths:
            shutil.copyfile(CORPUS / "infozip-deflate.zip", path)
        return paths

    def assertStamped(self, *paths, comment=COMMENT):
        for path in paths:
            self.assertEqual(zip_comment(path), comment, path)

    def as_stranger(self, *command):
        subprocess.run([*AS_STRANGER, *command], check=True)

    def env(self, **extra) -> dict:
        env = {"XDG_CONFIG_HOME": str(self.etc), "HOME": str(self.home), "VNL_HOME": str(self.home),
               "PATH": "/usr/bin:/bin"}
        env.update(extra)
        return env

    def run_ended_by_a_fault(self) -> int:
        """A run over many uploads that are no archives, ended midway by a fault (SIGSEGV),
        which is runtime error 204 and its report PELLIMOR.ERR in the current directory."""
        for number in range(40_000):
            (self.up / f"Z{number:05}.ZIP").write_bytes(b"no archive")
        good = self.up / "GOOD.ZIP"
        unstamped = written_facts(good)
        before = self.outside_digests()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(self.env())
        run = subprocess.Popen([BINARY], cwd=self.up, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The fault comes once the honest archives, sorted first, are stamped.
        deadline = time.monotonic() + 60
        while run.poll() is None and time.monotonic() < deadline and written_facts(good) == unstamped:
            time.sleep(0.01)
        run.send_signal(signal.SIGSEGV)
        code = run.wait(timeout=120)
        self.assertEqual(self.outside_digests(), before, "nothing outside the upload directory changes")
        if code == 0:
            self.skipTest("the run ended before the fault came")
        self.assertEqual(code, 204)
        return code

    def run_up(self, *args, env=None, where=None, **kwargs):
        """A run of vnl; nothing outside the upload directory (and the log's place) changes."""
        before = self.outside_digests()
        run = run_vnl(list(args), where or self.up, env=env or self.env(), **kwargs)
        self.assertEqual(self.outside_digests(), before, "nothing outside the upload directory changes")
        return run


class DirectoryTest(TrustedPathTestCase):
    def test_a_strangers_link_on_the_way_is_never_followed(self):
        good = self.honest("GOOD.ZIP")
        self.as_stranger("ln", "-s", str(self.root / "archives"), str(self.up / "sub"))
        run = self.run_up("sub/*.zip", "*.zip")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*good)
        self.assertIn("0 errors detected.", run.text)

    def test_a_link_root_owns_is_followed(self):
        shared = self.home / "shared"
        shared.mkdir()
        inside = self.honest("SHARED.ZIP", where=shared)
        (self.up / "sub").symlink_to(shared)
        run = self.run_up("sub/*.zip")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*inside)

    def test_a_renamed_directory_with_a_link_in_its_place(self):
        incoming = self.up / "incoming"
        incoming.mkdir()
        inside = self.honest("IN.ZIP", where=incoming)
        good = self.honest("GOOD.ZIP")
        self.as_stranger("mv", str(incoming), str(self.up / "moved"))
        self.as_stranger("ln", "-s", str(self.root / "archives"), str(incoming))
        run = self.run_up("incoming/*.zip", "*.zip")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*good)
        self.assertEqual(zip_comment(self.up / "moved" / inside[0].name), b"", "not at the name walked")

    def test_a_strangers_exact_case_link_never_wins_the_case_blind_look_up(self):
        incoming = self.up / "incoming"
        incoming.mkdir()
        inside = self.honest("IN.ZIP", where=incoming)
        self.as_stranger("ln", "-s", str(self.root / "archives"), str(self.up / "INCOMING"))
        run = self.run_up("INCOMING/*.ZIP")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*inside)

    def test_trusted_case_blind_matches_go_by_the_dos_names_byte_order(self):
        # "ä" is 84h in code page 437 and "Ä" 8Eh, but in UTF-8 "Ä" (C3 84) comes first.
        for name in ["Z\u00e4", "Z\u00c4"]:
            (self.up / name).mkdir()
        inside = self.honest("IN.ZIP", where=self.up / "Z\u00e4")
        other = self.honest("IN.ZIP", where=self.up / "Z\u00c4")
        run = self.run_up("z\u00e4/*.ZIP")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*inside)
        self.assertEqual(zip_comment(other[0]), b"")

    def test_a_directory_flipped_with_a_link_for_many_rounds(self):
        incoming = self.up / "incoming"
        incoming.mkdir()
        incoming.chmod(0o777)
        good = self.honest("GOOD.ZIP")
        inside = self.honest(*[f"IN{n:02}.ZIP" for n in range(20)], where=incoming)
        for path in inside:
            os.chown(path, NOBODY, NOBODY)
        flipper = subprocess.Popen([*AS_STRANGER, sys.executable, "-c", FLIPPER, str(incoming),
                                    str(self.root / "archives"), "2000000", "60"])
        self.addCleanup(lambda: flipper.poll() is not None or flipper.kill())
        rounds = 0
        deadline = time.monotonic() + 20
        while rounds < 40 and time.monotonic() < deadline and flipper.poll() is None:
            run = self.run_up("incoming/*.zip", "*.zip")
            self.assertIn(run.code, (0,), run.text)
            self.assertStamped(*good)
            rounds += 1
        flipper.kill()
        flipper.wait()
        print(f"\n{rounds} runs raced the flipping directory", file=sys.stderr)
        self.assertGreater(rounds, 5)


class CommentFileTest(TrustedPathTestCase):
    def test_a_comment_file_swapped_for_a_strangers_link(self):
        self.settings("COMMENTFILE=COMMENT.TXT")
        (self.up / "COMMENT.TXT").write_bytes(b"root's comment beside the archives")
        own = self.honest("OWN.ZIP")[0]
        os.chown(own, NOBODY, NOBODY)
        (self.up / "COMMENT.TXT").unlink()
        self.as_stranger("ln", "-s", str(self.root / "secret.txt"), str(self.up / "COMMENT.TXT"))
        run = self.run_up()
        self.assertEqual(run.code, 1, run.text)
        self.assertIn("Unable to read ZIP Comment File", run.text)
        self.assertEqual(zip_comment(own), b"", "nothing stamped")
        self.assertNotIn(b"root:only", own.read_bytes())

    def test_a_strangers_upper_case_file_never_shadows_roots(self):
        self.up.chmod(0o1777)
        self.settings("COMMENTFILE=comment.txt")
        (self.up / "comment.txt").write_bytes(COMMENT)
        good = self.honest("GOOD.ZIP", "OTHER.ZIP")
        self.as_stranger("sh", "-c", f"printf 'the stranger' > '{self.up / 'COMMENT.TXT'}'")
        run = self.run_up()
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*good)

    def test_comment_files_no_stranger_could_have_written(self):
        cases = [("root's, writable by its group", 0, 0o664, None, False),
                 ("the stranger's", NOBODY, 0o644, None, False),
                 ("root's, a named user may write", 0, 0o644, "user:nobody:rw", False),
                 ("root's, a named user may read", 0, 0o644, "user:nobody:r", True),
                 ("root's own", 0, 0o644, None, True)]
        for label, owner, mode, acl, used in cases:
            with self.subTest(label):
                if acl and not HAVE_SETFACL:
                    self.skipTest("setfacl (package acl) is not installed")
                comment = self.etc / "vnl" / "case.txt"
                comment.write_bytes(b"case comment")
                os.chown(comment, owner, owner)
                comment.chmod(mode)
                if acl:
                    subprocess.run(["setfacl", "-m", acl, str(comment)], check=True)
                self.settings(f"COMMENTFILE={comment}")
                good = self.honest("GOOD.ZIP")
                run = self.run_up()
                self.assertEqual(run.code, 0 if used else 1, run.text)
                self.assertEqual(zip_comment(good[0]), b"case comment" if used else b"")
                comment.unlink()

    def test_a_strangers_link_in_the_comment_files_directory_part(self):
        self.as_stranger("ln", "-s", str(self.etc / "vnl"), str(self.up / "site"))
        self.settings(f"COMMENTFILE={self.up / 'site' / 'real.txt'}")
        (self.etc / "vnl" / "real.txt").write_bytes(b"reached through the stranger")
        good = self.honest("GOOD.ZIP")
        run = self.run_up()
        self.assertEqual(run.code, 1, run.text)
        self.assertEqual(zip_comment(good[0]), b"")
        (self.etc / "vnl" / "real.txt").unlink()


class SettingsTest(TrustedPathTestCase):
    def setUp(self):
        super().setUp()
        self.mine = self.up / "MINE.TXT"
        self.mine.write_bytes(b"the uploader's comment")
        self.good = self.honest("GOOD.ZIP")[0]

    def planted(self, mode: int, acl: str = None) -> Path:
        config = self.up / "VNL.CFG"
        config.write_bytes(f"COMMENTFILE={self.mine}\r\n".encode())
        config.chmod(mode)
        if acl:
            subprocess.run(["setfacl", "-m", acl, str(config)], check=True)
        return config

    def test_settings_a_group_or_a_named_entry_may_write_are_passed_over(self):
        cases = [("root's, 0664", 0o664, None), ("root's, 0644 with user:nobody:rw", 0o644, "user:nobody:rw"),
                 ("root's, 0644 with group:nogroup:rw", 0o644, "group:nogroup:rw")]
        for label, mode, acl in cases:
            with self.subTest(label):
                if acl and not HAVE_SETFACL:
                    self.skipTest("setfacl (package acl) is not installed")
                config = self.planted(mode, acl)
                shutil.copyfile(CORPUS / "infozip-deflate.zip", self.good)
                run = self.run_up()
                self.assertEqual(run.code, 0, run.text)
                self.assertStamped(self.good)  # the site's settings, not the planted ones
                config.unlink()

    @unittest.skipUnless(HAVE_SETFACL, "setfacl (package acl) is not installed")
    def test_a_report_made_under_a_default_acl_is_only_roots(self):
        subprocess.run(["setfacl", "-d", "-m", "group:nogroup:rwx,other::rwx", str(self.up)], check=True)
        self.run_ended_by_a_fault()
        self.assertStamped(self.good)
        report = self.up / "PELLIMOR.ERR"
        self.assertEqual(stat.S_IMODE(report.stat().st_mode), 0o644)
        self.assertEqual(acl_entries(report), [])
        refused = subprocess.run([*AS_STRANGER, "sh", "-c", f"echo COMMENTFILE={self.mine} >> '{report}'"],
                                 capture_output=True)
        self.assertNotEqual(refused.returncode, 0, "the stranger may not write root's report")


@unittest.skipUnless(HAVE_SETFACL, "setfacl (package acl) is not installed")
class CreatedFilesTest(TrustedPathTestCase):
    def test_the_log_made_under_a_default_acl_is_only_roots(self):
        subprocess.run(["setfacl", "-d", "-m", "group:nogroup:rwx,other::rw", str(self.home)], check=True)
        (self.up / "BAD.ZIP").write_bytes(damaged_no_signature((CORPUS / "infozip-store.zip").read_bytes()))
        good = self.honest("GOOD.ZIP")
        for umask in ["000", "022"]:
            with self.subTest(umask=umask):
                log = self.home / "VNL.LOG"
                log.unlink(missing_ok=True)
                run = self.run_up(prefix=["sh", "-c", f'umask {umask} && exec "$0" "$@"'])
                self.assertEqual(run.code, 0, run.text)
                self.assertStamped(*good)
                self.assertEqual(stat.S_IMODE(log.stat().st_mode), 0o644)
                self.assertEqual(acl_entries(log), [])

    def test_the_state_directory_made_under_a_default_acl_is_only_its_users(self):
        # A user's state directory: the stranger runs vnl over its own uploads.
        place = self.dir / "strangers"
        place.mkdir()
        os.chown(place, NOBODY, NOBODY)
        subprocess.run(["setfacl", "-d", "-m", "group:root:rwx,other::rwx", str(place)], check=True)
        own = place / "OWN.ZIP"
        own.write_bytes(damaged_no_signature((CORPUS / "infozip-store.zip").read_bytes()))
        os.chown(own, NOBODY, NOBODY)
        env = self.env(XDG_STATE_HOME=str(place / "state"), HOME=str(place))
        del env["VNL_HOME"]
        self.home = place  # the stranger's own files change; the rest does not
        run = self.run_up(where=place, env=env, prefix=["env", "-u", "VNL_HOME", "sh", "-c", 'umask 000 && exec setpriv --reuid=65534 '
                                                             '--regid=65534 --clear-groups "$0" "$@"'])
        self.assertEqual(run.code, 0, run.text)
        self.assertIn("1 error detected.", run.text)
        for made in [place / "state", place / "state" / "vnl"]:
            self.assertEqual(stat.S_IMODE(made.stat().st_mode), 0o700, made)
            self.assertEqual(acl_entries(made), [], made)
        log = place / "state" / "vnl" / "VNL.LOG"
        self.assertEqual(stat.S_IMODE(log.stat().st_mode), 0o644)


class HardLinkTest(TrustedPathTestCase):
    """A root file with a second name in the upload directory, as a stranger makes it where
    fs.protected_hardlinks is 0."""

    def setUp(self):
        super().setUp()
        self.up.chmod(0o1777)
        self.good = self.honest("GOOD.ZIP")

    def link(self, source: Path, name: str):
        os.link(source, self.up / name)

    def test_an_archive_elsewhere_linked_in_is_not_stamped(self):
        self.link(self.root / "archives" / "ROOT.ZIP", "LINKED.ZIP")
        run = self.run_up()
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*self.good)
        self.assertIn("1 error detected.", run.text)
        self.assertEqual(run.stderr.decode(), f"vnl: {self.up / 'LINKED.ZIP'}: a second name another user may have linked\n")

    def test_a_root_file_linked_as_the_report_is_neither_cut_nor_written(self):
        self.link(self.root / "secret.txt", "PELLIMOR.ERR")
        self.run_ended_by_a_fault()
        self.assertStamped(*self.good)
        self.assertEqual((self.up / "PELLIMOR.ERR").read_bytes(), SECRET)

    def test_a_strangers_own_hard_link_where_the_host_allows_it(self):
        public = self.dir / "public"  # root's archives, which the stranger may read but not write
        public.mkdir()
        shutil.copyfile(CORPUS / "infozip-store.zip", public / "PUBLIC.ZIP")
        setting = Path("/proc/sys/fs/protected_hardlinks")
        try:
            kept = setting.read_text().strip()
            setting.write_text("0")
        except OSError as error:
            self.skipTest(f"fs.protected_hardlinks cannot be set to 0 here: {error}")
        try:
            self.as_stranger("ln", str(public / "PUBLIC.ZIP"), str(self.up / "LINKED.ZIP"))
        finally:
            setting.write_text(kept)
        run = self.run_up()
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*self.good)
        self.assertIn("1 error detected.", run.text)


class ForgedLineTest(TrustedPathTestCase):
    MOVING = ["\u2028", "\u2029", "\u202e", "\u2066", "\u200b", "\u0085", "\ufeff"]

    def test_names_that_move_lines_show_them_as_question_marks(self):
        names = [f"x{c}y.zip" for c in self.MOVING] + ["\u0416\u0416.zip"]  # and two letters cp437 lacks
        for name in names:
            (self.up / name).write_bytes(damaged_no_signature((CORPUS / "infozip-store.zip").read_bytes()))
        good = self.honest("GOOD.ZIP")
        run = self.run_up("*.*")
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(*good)
        log = (self.home / "VNL.LOG").read_bytes().decode("utf-8")
        lines = log.split("\r\n")
        self.assertEqual(lines.pop(), "")
        errors = run.stderr.decode("utf-8").split("\n")
        self.assertEqual(errors.pop(), "")
        for text in [log, run.stderr.decode("utf-8")]:
            for c in self.MOVING:
                self.assertNotIn(c, text)
        self.assertEqual(len(lines), len(names), lines)
        self.assertEqual(len(errors), len(names), errors)
        for line in lines:
            self.assertRegex(line, r" - error commenting /.*/up/(x\?y|\u0416\u0416)\.zip$")
        for line in errors:
            self.assertRegex(line, r"^vnl: /.*/up/(x\?y|\u0416\u0416)\.zip: [a-z ]+")
        self.assertIn("\u0416\u0416.zip", run.stderr.decode("utf-8"), "as the host spells it")


if __name__ == "__main__":
    unittest.main()
