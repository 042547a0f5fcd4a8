"""The undo journal and --undo: every end a run replaces is kept in the state directory and
put back, byte for byte and to the nanosecond, wherever the archive still ends as the run
left it; anything changed since is left alone and named."""
import os
import shutil
import stat
import subprocess
import time
import unittest
import zipfile
from pathlib import Path

from vnlrun import ScratchTestCase, run_vnl

NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
OLD_NS = 1_000_000_000_123_456_789  # a date no policy of a run gives back by itself
COMMENT = b"The new banner\r\nof the board\r\n"


def journal_name(directory: Path) -> str:
    """The journal's name for a directory: FNV-1a (64 bits) of its canonical path."""
    value = 0xCBF29CE484222325
    for byte in os.path.realpath(directory).encode():
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"UNDO-{value:016X}.JNL"


def snapshot(directory: Path) -> dict:
    """Every archive's bytes and modification time, to the nanosecond."""
    return {path.name: (path.read_bytes(), path.stat().st_mtime_ns) for path in sorted(directory.glob("*.ZIP"))}


class UndoTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.work = self.dir / "files"
        self.work.mkdir()
        self.state = self.dir / "state"
        self.conf = self.dir / "conf"
        self.conf.mkdir()
        (self.conf / "LOGO").write_bytes(COMMENT)

    def make_archives(self, count=4, comment_size=None):
        """Archives with distinct comments and dates, from Info-ZIP and from zipfile."""
        for n in range(count):
            path = self.work / f"A{n:02d}.ZIP"
            comment = (f"comment of archive {n} " * 3).encode() if comment_size is None else bytes([65 + n % 26]) * comment_size
            if n % 2 == 0 and shutil.which("zip") and comment_size is None:
                member = self.dir / f"member{n}.txt"
                member.write_text(f"member {n}\n")
                subprocess.run(["zip", "-q", "-j", str(path), str(member)], check=True)
                subprocess.run(["zip", "-q", "-z", str(path)], input=comment, check=True)
            else:
                with zipfile.ZipFile(path, "w") as archive:
                    archive.writestr(f"member{n}.txt", f"member {n}\n")
                    archive.comment = comment
            os.utime(path, ns=(OLD_NS + n, OLD_NS + n))

    def env(self, **extra):
        values = {"VNL_HOME": str(self.state), "VNL_DRIVE_C": str(self.conf)}
        values.update(extra)
        return values

    def run_here(self, *args, prefix=(), **env):
        return run_vnl(list(args), self.work, env=self.env(**env), prefix=prefix)

    def assertRan(self, run, code=0):
        self.assertEqual(run.code, code, run.text + run.stderr.decode())


class UndoTest(UndoTestCase):
    def test_each_kind_of_run_is_undone_to_the_exact_bytes_and_dates(self):
        for label, switches in [("a stamp", ["/L"]), ("a strip", ["/S"]), ("a date-now run", ["/C"])]:
            with self.subTest(label):
                shutil.rmtree(self.work)
                self.work.mkdir()
                self.make_archives()
                before = snapshot(self.work)
                self.assertRan(self.run_here(*switches))
                self.assertNotEqual(snapshot(self.work), before)
                undo = self.run_here("--undo")
                self.assertRan(undo)
                self.assertEqual(snapshot(self.work), before)
                self.assertEqual(undo.stderr, b"")
                lines = undo.text.splitlines()
                self.assertEqual(sum("Restored!" in line for line in lines), len(before), undo.text)
                self.assertIn("0 errors detected.", undo.text)
                for name in before:
                    self.assertEqual(subprocess.run(["unzip", "-tq", str(self.work / name)],
                                                    capture_output=True).returncode, 0)

    def test_an_archive_changed_renamed_or_replaced_since_is_left_alone_and_named(self):
        self.make_archives(5)
        before = snapshot(self.work)
        self.assertRan(self.run_here())
        # A00 changed in place (a longer comment), A01 renamed, A02 replaced by another file
        # of the same name; A03 only re-dated; A04 untouched.
        with open(self.work / "A00.ZIP", "r+b") as archive:
            archive.seek(-len(COMMENT), os.SEEK_END)
            archive.write(b"X" + COMMENT[1:])
        changed = (self.work / "A00.ZIP").read_bytes()
        (self.work / "A01.ZIP").rename(self.work / "MOVED.ZIP")
        replacement = self.work / "new.tmp"
        replacement.write_bytes((self.work / "A02.ZIP").read_bytes())
        replacement.rename(self.work / "A02.ZIP")
        os.utime(self.work / "A03.ZIP", ns=(5, 5))
        undo = self.run_here("--undo")
        self.assertRan(undo)
        self.assertEqual((self.work / "A00.ZIP").read_bytes(), changed)
        self.assertNotEqual((self.work / "A02.ZIP").read_bytes(), before["A02.ZIP"][0])
        self.assertEqual((self.work / "A03.ZIP").read_bytes(), before["A03.ZIP"][0])
        self.assertEqual((self.work / "A03.ZIP").stat().st_mtime_ns, before["A03.ZIP"][1])
        self.assertEqual(snapshot(self.work)["A04.ZIP"], before["A04.ZIP"])
        stderr = undo.stderr.decode()
        for name, reason in [("A00.ZIP", "changed since the run"), ("A01.ZIP", "no longer a regular file"),
                             ("A02.ZIP", "another file since the run")]:
            self.assertRegex(stderr, rf"vnl: [^\n]*{name}: {reason}")
        self.assertIn("3 errors detected.", undo.text)
        self.assertEqual(undo.text.count("Error Restoring!"), 3, undo.text)

    @unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed")
    def test_an_undo_the_disk_refuses_leaves_the_archive_as_the_run_left_it_and_the_run_to_undo(self):
        self.make_archives(2, comment_size=5000)  # the old ends are longer than the new
        original = snapshot(self.work)
        self.assertRan(self.run_here())
        stamped = snapshot(self.work)
        limit = max(path.stat().st_size for path in self.work.glob("*.ZIP"))
        refused = self.run_here("--undo", prefix=["prlimit", f"--fsize={limit}"])
        self.assertRan(refused)
        self.assertEqual(snapshot(self.work), stamped)
        self.assertRegex(refused.stderr.decode(), r"A00\.ZIP: disk full")
        self.assertIn("2 errors detected.", refused.text)
        self.assertRan(self.run_here("--undo"))
        self.assertEqual(snapshot(self.work), original)

    def test_an_undo_with_fail_exits_2_when_an_archive_was_left_alone(self):
        self.make_archives(2)
        self.assertRan(self.run_here())
        with open(self.work / "A01.ZIP", "ab") as changed:
            changed.write(b"!")
        self.assertRan(self.run_here("--undo", "--fail"), 2)

    def test_two_runs_then_two_undos_walk_back_and_a_third_finds_nothing(self):
        self.make_archives(3)
        original = snapshot(self.work)
        self.assertRan(self.run_here("/O"))
        stamped = snapshot(self.work)
        self.assertRan(self.run_here("/S", "/C"))
        self.assertRan(self.run_here("--undo"))
        self.assertEqual(snapshot(self.work), stamped)
        self.assertRan(self.run_here("--undo"))
        self.assertEqual(snapshot(self.work), original)
        third = self.run_here("--undo")
        self.assertRan(third, 1)
        self.assertIn("Nothing to undo.", third.stderr.decode())
        self.assertEqual(snapshot(self.work), original)

    def test_an_undo_in_a_dry_run_writes_nothing_and_leaves_the_run_to_undo(self):
        self.make_archives(2)
        original = snapshot(self.work)
        self.assertRan(self.run_here())
        stamped = snapshot(self.work)
        journal = self.state / journal_name(self.work)
        kept = journal.read_bytes()
        looked = self.run_here("--undo", "--dry-run")
        self.assertRan(looked)
        self.assertEqual(looked.text.count("Restored!"), 2, looked.text)
        self.assertEqual(snapshot(self.work), stamped)
        self.assertEqual(journal.read_bytes(), kept)
        self.assertRan(self.run_here("--undo"))
        self.assertEqual(snapshot(self.work), original)

    def test_an_archive_the_run_reached_by_two_names_is_put_back_once(self):
        self.make_archives(1)
        os.link(self.work / "A00.ZIP", self.work / "LINK.ZIP")
        original = (self.work / "A00.ZIP").read_bytes(), (self.work / "A00.ZIP").stat().st_mtime_ns
        self.assertRan(self.run_here())
        undo = self.run_here("--undo")
        self.assertRan(undo)
        self.assertEqual(undo.text.count("Restored!"), 1, undo.text)
        self.assertEqual(((self.work / "LINK.ZIP").read_bytes(), (self.work / "LINK.ZIP").stat().st_mtime_ns), original)

    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_the_undo_shows_in_a_terminal_as_a_run(self):
        self.make_archives(2)
        self.assertRan(self.run_here())
        code, shown = self.in_tmux(f"cd '{self.work}' && VNL_HOME='{self.state}' '{os.environ.get('VNL_BINARY', 'vnl')}'"
                                   " --undo < /dev/null")
        self.assertEqual(code, 0, "\n".join(shown))
        # Each line: the date the run gave, then the date it gets back.
        old = time.strftime("%m/%d/%y  %I:%M %p", time.localtime(OLD_NS // 10**9)).lower()
        for row, name in ((4, "A00.ZIP"), (5, "A01.ZIP")):
            self.assertTrue(shown[row].startswith(f"{name}------> Restored!  ------------> "), shown[row])
            self.assertTrue(shown[row].endswith(f"=> {old}"), shown[row])
        self.assertIn("2 Files were processed", shown[2])
        self.assertIn("Done!", shown[2])
        self.assertEqual(shown[6].strip(), "0 errors detected.")

    def test_a_dry_run_keeps_no_journal(self):
        self.make_archives(2)
        self.assertRan(self.run_here("-n"))
        self.assertFalse((self.state / journal_name(self.work)).exists())

    def test_a_mask_with_a_directory_undoes_that_directory(self):
        self.make_archives(2)
        original = snapshot(self.work)
        self.assertRan(run_vnl([str(self.work / "*.ZIP")], self.dir, env=self.env()))
        self.assertRan(run_vnl(["--undo", str(self.work) + "/"], self.dir, env=self.env()))
        self.assertEqual(snapshot(self.work), original)

    def test_two_runs_at_once_over_one_directory_both_keep_their_journal(self):
        for n in range(40):
            for lead in "AB":
                with zipfile.ZipFile(self.work / f"{lead}{n:02d}.ZIP", "w") as archive:
                    archive.writestr("m.txt", f"{lead}{n}")
                    archive.comment = f"{lead} comment {n}".encode()
        original = snapshot(self.work)
        runs = [subprocess.Popen([os.environ.get("VNL_BINARY", "vnl"), f"{lead}*.ZIP"], cwd=self.work,
                                 env={**os.environ, **self.env()}, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for lead in "AB"]
        for process in runs:
            _, stderr = process.communicate(timeout=60)
            self.assertEqual((process.returncode, stderr), (0, b""))
        first = self.run_here("--undo")
        self.assertRan(first)
        self.assertEqual(first.text.count("Restored!"), 40, first.text)
        self.assertRan(self.run_here("--undo"))
        self.assertEqual(snapshot(self.work), original)

    def test_a_journal_torn_by_a_crash_still_undoes_what_it_holds(self):
        self.make_archives(3)
        original = snapshot(self.work)
        self.assertRan(self.run_here("/S"))
        stripped = snapshot(self.work)
        journal = self.state / journal_name(self.work)
        with open(journal, "r+b") as torn:
            torn.truncate(journal.stat().st_size - 40)  # the last archive's record half there
        # A later run appends behind the torn record.
        with zipfile.ZipFile(self.work / "B.ZIP", "w") as archive:
            archive.writestr("b.txt", "b")
            archive.comment = b"B's own"
        b_before = (self.work / "B.ZIP").read_bytes()
        self.assertRan(self.run_here("B.ZIP"))
        self.assertRan(self.run_here("--undo"))
        self.assertEqual((self.work / "B.ZIP").read_bytes(), b_before)
        undo = self.run_here("--undo")
        self.assertRan(undo)
        self.assertEqual(undo.text.count("Restored!"), 2, undo.text)
        after = snapshot(self.work)
        self.assertEqual([after[name] for name in ("A00.ZIP", "A01.ZIP")],
                         [original[name] for name in ("A00.ZIP", "A01.ZIP")])
        self.assertEqual(after["A02.ZIP"], stripped["A02.ZIP"])


class JournalPlaceTest(UndoTestCase):
    def test_the_journal_is_private_in_the_state_directory(self):
        self.make_archives(1)
        # Whatever the umask: 0700 and 0600 are set on the directory and the file themselves.
        self.assertRan(self.run_here(prefix=["sh", "-c", 'umask 0277 && exec "$@"', "sh"]))
        journal = self.state / journal_name(self.work)
        self.assertEqual(stat.S_IMODE(self.state.stat().st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(journal.stat().st_mode), 0o600)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["A00.ZIP"])

    @unittest.skipUnless(os.geteuid() == 0, "root's journal place needs root")
    def test_roots_journal_is_in_var_lib(self):
        self.make_archives(1)
        journal = Path("/var/lib/vnl") / journal_name(self.work)
        self.addCleanup(lambda: journal.unlink(missing_ok=True))
        made_here = not journal.parent.exists()
        env = {**self.env(), "VNL_HOME": ""}
        run = run_vnl([], self.work, env=env)
        self.assertRan(run)
        self.assertEqual(stat.S_IMODE(journal.stat().st_mode), 0o600)
        self.assertEqual(journal.stat().st_uid, 0)
        # Made 0700; one that was there already need only be closed to others' writes.
        mode = stat.S_IMODE(journal.parent.stat().st_mode)
        self.assertEqual(mode if made_here else mode & 0o022, 0o700 if made_here else 0)
        self.assertRan(run_vnl(["--undo"], self.work, env=env))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_a_users_journal_is_in_the_users_state_directory(self):
        self.make_archives(2)
        original = snapshot(self.work)
        xdg = self.dir / "xdg"
        xdg.mkdir()
        for path in [self.dir, self.work, xdg, *self.work.iterdir()]:
            os.chown(path, NOBODY, NOBODY)
        env = {"VNL_HOME": "", "XDG_STATE_HOME": str(xdg), "HOME": str(self.dir)}
        chown_dump = ["sh", "-c", 'chown 65534 "$VNL_SCREEN_DUMP" && exec "$@"', "sh"]
        self.assertRan(self.run_here(prefix=[*chown_dump, *AS_NOBODY], **env))
        journal = xdg / "vnl" / journal_name(self.work)
        self.assertEqual(stat.S_IMODE(journal.parent.stat().st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(journal.stat().st_mode), 0o600)
        self.assertEqual(journal.stat().st_uid, NOBODY)
        self.assertRan(self.run_here("--undo", prefix=[*chown_dump, *AS_NOBODY], **env))
        self.assertEqual(snapshot(self.work), original)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setfacl") and shutil.which("setpriv"),
                         "needs root, setfacl and setpriv")
    def test_a_default_acl_gives_nobody_else_the_journal(self):
        self.state.mkdir(mode=0o700)
        os.chmod(self.dir, 0o755)
        subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", str(self.state)], check=True)
        self.make_archives(1)
        self.assertRan(self.run_here())
        journal = self.state / journal_name(self.work)
        self.assertEqual(stat.S_IMODE(journal.stat().st_mode), 0o600)
        # The named entry is inherited, but the mask of a 0600 file leaves it nothing.
        os.chmod(self.state, 0o711)
        read = subprocess.run([*AS_NOBODY, "cat", str(journal)], capture_output=True)
        self.assertNotEqual(read.returncode, 0)
        self.assertEqual(read.stdout, b"")

    def test_a_planted_journal_is_refused_and_the_run_goes_on(self):
        self.state.mkdir(mode=0o700)
        target = self.dir / "target"
        target.write_bytes(b"someone else's file\n")
        name = journal_name(self.work)
        plants = [
            ("a symbolic link", lambda path: path.symlink_to(target)),
            ("a dangling link", lambda path: path.symlink_to(self.dir / "nowhere")),
            ("a hard link", lambda path: os.link(target, path)),
            ("another user's file", lambda path: (path.write_bytes(b""), os.chown(path, NOBODY, NOBODY))),
            ("a file others may read", lambda path: (path.write_bytes(b""), path.chmod(0o644))),
        ]
        for label, plant in plants:
            with self.subTest(label):
                shutil.rmtree(self.work)
                self.work.mkdir()
                self.make_archives(1)
                planted = self.state / name
                plant(planted)
                run = self.run_here()
                self.assertRan(run)
                self.assertIn("no undo journal kept", run.stderr.decode())
                self.assertEqual(target.read_bytes(), b"someone else's file\n")
                self.assertFalse((self.dir / "nowhere").exists())
                self.assertIn("Commented!", run.text)
                planted.unlink()

    def test_a_state_directory_others_may_change_is_refused(self):
        self.state.mkdir()
        self.state.chmod(0o777)
        self.make_archives(1)
        run = self.run_here()
        self.assertRan(run)
        self.assertIn("no undo journal kept", run.stderr.decode())
        self.assertEqual(list(self.state.iterdir()), [])

    def test_no_journal_lands_in_the_directory_being_edited(self):
        self.make_archives(1)
        run = self.run_here(VNL_HOME=str(self.work))
        self.assertRan(run)
        self.assertIn("it would lie in the directory being edited", run.stderr.decode())
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["A00.ZIP"])


class JournalLimitTest(UndoTestCase):
    BIG = 60_000  # an old comment this long: a megabyte of journal in 18 archives

    def set_limit(self, mib: int):
        (self.work / "VNL.CFG").write_bytes(f"JOURNALSIZE={mib}\r\n".encode())

    def test_the_oldest_runs_go_first(self):
        self.set_limit(1)
        self.make_archives(10, comment_size=self.BIG)
        self.assertRan(self.run_here("/S"))
        self.make_archives(10, comment_size=self.BIG)  # new archives, new big comments
        second = snapshot(self.work)
        run = self.run_here("/S")
        self.assertRan(run)
        self.assertEqual(run.stderr, b"")
        journal = self.state / journal_name(self.work)
        self.assertLessEqual(journal.stat().st_size, 1024 * 1024)
        self.assertRan(self.run_here("--undo"))
        self.assertEqual(snapshot(self.work), second)
        self.assertRan(self.run_here("--undo"), 1)  # the first run is gone

    def test_a_run_too_large_journals_what_fits_and_says_so(self):
        self.set_limit(1)
        self.make_archives(25, comment_size=self.BIG)
        original = snapshot(self.work)
        run = self.run_here("/S")
        self.assertRan(run)
        self.assertIn("too large for the undo journal", run.stderr.decode())
        self.assertLessEqual((self.state / journal_name(self.work)).stat().st_size, 1024 * 1024)
        stripped = snapshot(self.work)
        undo = self.run_here("--undo")
        self.assertRan(undo)
        after = snapshot(self.work)
        put_back = [name for name in original if after[name] == original[name]]
        self.assertGreater(len(put_back), 10)
        self.assertLess(len(put_back), 25)
        self.assertEqual(put_back, sorted(original)[:len(put_back)])
        for name in sorted(original)[len(put_back):]:
            self.assertEqual(after[name], stripped[name])

    def test_a_limit_of_nothing_keeps_no_journal(self):
        self.set_limit(0)
        self.make_archives(1)
        self.assertRan(self.run_here())
        self.assertFalse(self.state.exists() and any(self.state.iterdir()))


if __name__ == "__main__":
    unittest.main()
