"""What a run writes, and when: an archive already as the run would make it is only read (no
write, cut, date, ctime change or inotify event of a write); one whose date alone differs only
gets its date; a cut only where the file shrinks; --sync writes in its barrier order; the
changes are synced before Done!; a dry run writes nothing at all, and says so."""
import ctypes
import ctypes.util
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile
from pathlib import Path

from vnlrun import ScratchTestCase

COMMENT = b"\r\n  Stamped by the board\r\n  Call again!\r\n"
OK_LINE = " Commented! "
ERROR_LINE = " Error Commenting! "
RED = 0x0C  # light red on black: the failure segment of a result line
IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE, IN_OPEN = 0x2, 0x4, 0x8, 0x20
IN_NONBLOCK = os.O_NONBLOCK
ARCHIVES = ["infozip-deflate.zip", "python-deflate.zip", "infozip-commented.zip", "sevenzip.zip",
            "infozip-zip64.zip", "python-empty.zip"]


class Watch:
    """The inotify events of one directory (Python's ctypes over inotify_init1)."""

    def __init__(self, directory: Path):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN
        if self.libc.inotify_add_watch(self.fd, str(directory).encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self) -> dict:
        """Each name's events since the last call, as a set of mask bits."""
        seen = {}
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                seen.setdefault(name, set()).add(mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN))
                at += 16 + length

    def close(self):
        os.close(self.fd)


def facts(path: Path):
    """What a write, a cut or a date would change: the bytes' hash, mtime and ctime."""
    info = path.stat()
    return hashlib.sha256(path.read_bytes()).hexdigest(), info.st_mtime_ns, info.st_ctime_ns


def result_lines(text: str) -> list:
    return [line for line in text.splitlines() if OK_LINE in line or ERROR_LINE in line]


def strace_calls(log: Path, names) -> list:
    """The calls of the given names in an strace log, in their order, as (name, arguments)."""
    calls = []
    for line in log.read_text().splitlines():
        match = re.match(r"(?:\d+ +)?(\w+)\((.*)\) += ", line)
        if match and match.group(1) in names:
            calls.append((match.group(1), match.group(2)))
    return calls


class WritePathTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("LOGO", COMMENT)
        self.env = {"VNL_DRIVE_C": str(self.dir), "VNL_HOME": str(self.dir / "home")}
        (self.dir / "home").mkdir()

    def run_vnl(self, *args, prefix=()):
        return self.vnl(*args, env=self.env, prefix=prefix)

    def archives(self):
        paths = []
        for index, name in enumerate(ARCHIVES):
            path = self.corpus(name, f"A{index}.ZIP")
            path.chmod(0o644)
            paths.append(path)
        return paths

    def log(self) -> Path:
        return self.dir / "home" / "VNL.LOG"

    def watched(self, *args):
        """A run with the directory watched: the run and each archive's events."""
        watch = Watch(self.dir)
        self.addCleanup(watch.close)
        run = self.run_vnl(*args)
        events = {name: masks for name, masks in watch.events().items() if name.endswith(".ZIP")}
        return run, events


class AlreadyRightTest(WritePathTestCase):
    def test_a_rerun_in_each_date_mode_writes_nothing_and_shows_what_it_showed(self):
        for mode in ("/L", "/O", "/C", "/S"):
            with self.subTest(mode):
                for path in self.dir.glob("*.ZIP"):
                    path.unlink()
                paths = self.archives()
                first = self.run_vnl(mode)
                self.assertEqual(first.code, 0, first.text)
                before = {path.name: facts(path) for path in paths}
                time.sleep(0.02)  # a ctime set now would differ from the first run's
                again, events = self.watched(mode)
                self.assertEqual(again.code, 0, again.text)
                # The same lines as the first run gave, each archive's date now before and after.
                lines = result_lines(again.text)
                self.assertEqual(len(lines), len(paths), again.text)
                self.assertTrue(all(OK_LINE in line for line in lines), again.text)
                after = {path.name: facts(path) for path in paths}
                if mode == "/C":
                    # Now is the date the policy gives: it alone is set, nothing written. The
                    # kernel reports a modification time set alone as IN_MODIFY.
                    for name in before:
                        self.assertEqual(after[name][0], before[name][0], name)
                        self.assertGreater(after[name][2], before[name][2], name)
                    self.assertEqual({name: masks - {IN_OPEN} for name, masks in events.items()},
                                     {path.name: {IN_MODIFY} for path in paths})
                else:
                    self.assertEqual(after, before)
                    self.assertEqual({name: masks - {IN_OPEN} for name, masks in events.items()},
                                     {path.name: set() for path in paths})
                    if mode == "/L":
                        # Dated by the first run: the date before is the date after.
                        line = lines[0]
                        self.assertEqual(line.split("> ")[-1].split(" => ")[0], line.split(" => ")[1], line)
                    # A third run shows exactly what the second showed.
                    self.assertEqual(result_lines(self.run_vnl(mode).text), lines)
                self.assertFalse(self.log().exists())

    def test_a_rerun_that_writes_nothing_shows_what_a_rerun_that_writes_shows(self):
        for mode in ("/L", "/O", "/S"):
            with self.subTest(mode):
                for path in self.dir.glob("*.ZIP"):
                    path.unlink()
                paths = self.archives()
                self.assertEqual(self.run_vnl(mode).code, 0)
                # A twin directory whose archives must be written again: the same date, the
                # comment's bytes changed (or a comment added where a strip left none).
                twin = self.dir / "twin"
                shutil.rmtree(twin, ignore_errors=True)
                twin.mkdir()
                for path in paths:
                    data = bytearray(path.read_bytes())
                    if mode == "/S":
                        end = data.rfind(b"PK\x05\x06")
                        data[end + 20:end + 22] = (3).to_bytes(2, "little")
                        data += b"old"
                    else:
                        data[-len(COMMENT):] = COMMENT.swapcase()
                    (twin / path.name).write_bytes(bytes(data))
                    os.utime(twin / path.name, ns=(path.stat().st_atime_ns, path.stat().st_mtime_ns))
                shutil.copyfile(self.dir / "LOGO", twin / "LOGO")
                env = dict(self.env, VNL_DRIVE_C=str(twin))
                from vnlrun import run_vnl
                untouched = self.run_vnl(mode).text.splitlines()
                written = run_vnl([mode], twin, env=env).text.splitlines()
                # All but the run time's row: the same screen, line for line.
                self.assertEqual([line for line in untouched if "Run Time" not in line],
                                 [line for line in written if "Run Time" not in line])

    def test_an_archive_whose_date_alone_differs_gets_only_its_date(self):
        path, = [p for p in self.archives() if p.name == "A0.ZIP"]
        self.assertEqual(self.run_vnl("A0.ZIP").code, 0)
        stamped = path.stat().st_mtime_ns
        os.utime(path, ns=(path.stat().st_atime_ns, 1_000_000_000_000_000_000))
        data = path.read_bytes()
        run, events = self.watched("A0.ZIP")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(path.read_bytes(), data)
        self.assertEqual(path.stat().st_mtime_ns, stamped)
        # The time set alone, reported as IN_MODIFY; never open for writing, so no CLOSE_WRITE.
        self.assertEqual(events, {"A0.ZIP": {IN_OPEN, IN_MODIFY}})

    def test_an_already_right_archive_held_elsewhere_fails_as_before(self):
        path = self.archives()[0]
        self.assertEqual(self.run_vnl(path.name).code, 0)
        before = facts(path)
        with open(path, "rb"):
            run = self.run_vnl(path.name)
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual([ERROR_LINE in line for line in result_lines(run.text)], [True])
        self.assertEqual(facts(path), before)
        self.assertIn(str(path), self.log().read_text())

    def test_now_is_set_without_a_write_by_one_who_may_write_but_does_not_own(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run vnl as another user")
        self.dir.chmod(0o777)
        (self.dir / "home").chmod(0o777)
        path = self.archives()[0]
        path.chmod(0o666)
        as_nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        self.assertEqual(self.run_vnl(path.name, "/C", prefix=as_nobody).code, 0)
        data = path.read_bytes()
        os.utime(path, ns=(0, 10**18))
        watch = Watch(self.dir)
        self.addCleanup(watch.close)
        run = self.run_vnl(path.name, "/C", prefix=as_nobody)
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual([OK_LINE in line for line in result_lines(run.text)], [True], run.text)
        self.assertEqual(path.read_bytes(), data)
        self.assertGreater(path.stat().st_mtime, time.time() - 60)
        self.assertNotIn(IN_CLOSE_WRITE, watch.events().get(path.name, set()))

    def test_without_proc_archives_are_opened_for_writing_at_once_and_still_edited(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare to hide /proc")
        paths = self.archives()
        hide = ("unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"')
        run = self.run_vnl(prefix=hide)
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual([OK_LINE in line for line in result_lines(run.text)], [True] * len(paths), run.text)
        for path in paths:
            with zipfile.ZipFile(path) as z:
                self.assertEqual(z.comment, COMMENT)

    def test_an_already_right_read_only_archive_fails_as_before(self):
        path = self.archives()[0]
        self.assertEqual(self.run_vnl(path.name).code, 0)
        path.chmod(0o444)
        run = self.run_vnl(path.name)
        self.assertEqual([ERROR_LINE in line for line in result_lines(run.text)], [True], run.text)

    def test_an_already_right_archive_marked_unchangeable_fails_as_a_first_stamp_does(self):
        # The marks keep the owner's write bit, and root may not write such a file either:
        # the check that asks the kernel whether the file may be written passes the
        # append-only one, which only the open for writing refuses.
        for mark in ("i", "a"):
            with self.subTest(mark=mark):
                path = self.archives()[0]
                fresh = path.read_bytes()
                if subprocess.run(["chattr", f"+{mark}", str(path)], capture_output=True).returncode != 0:
                    self.skipTest("no chattr, no such marks on this file system, or not root")
                self.addCleanup(subprocess.run, ["chattr", f"-{mark}", str(path)], capture_output=True)
                first = self.run_vnl(path.name)
                self.assertEqual([ERROR_LINE in line for line in result_lines(first.text)], [True], first.text)
                subprocess.run(["chattr", f"-{mark}", str(path)], check=True)
                self.assertEqual(path.read_bytes(), fresh)
                self.assertEqual(self.run_vnl(path.name).code, 0)  # now already right
                subprocess.run(["chattr", f"+{mark}", str(path)], check=True)
                again = self.run_vnl(path.name)
                self.assertEqual([ERROR_LINE in line for line in result_lines(again.text)], [True], again.text)
                subprocess.run(["chattr", f"-{mark}", str(path)], check=True)


class CutTest(WritePathTestCase):
    def test_the_file_is_cut_only_when_it_shrinks(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        # Old comments longer than, as long as, and shorter than the new one.
        for old, cuts in ((COMMENT + b"and more", 1), (COMMENT.upper(), 0), (b"short", 0), (b"", 0)):
            with self.subTest(old=old):
                path = self.dir / "OLD.ZIP"
                path.unlink(missing_ok=True)
                with zipfile.ZipFile(path, "w") as z:
                    z.writestr("member.txt", b"member data\n" * 20)
                    z.comment = old
                trace = self.dir / "trace.txt"
                run = self.run_vnl("OLD.ZIP", prefix=("strace", "-f", "-o", str(trace), "-e", "trace=ftruncate"))
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual(len(strace_calls(trace, {"ftruncate"})), cuts)
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(z.comment, COMMENT)
                    self.assertIsNone(z.testzip())


class SyncTest(WritePathTestCase):
    def traced(self, *args):
        trace = self.dir / "trace.txt"
        calls = "trace=pwrite64,ftruncate,fdatasync,fsync,syncfs,utimensat"
        run = self.run_vnl(*args, prefix=("strace", "-f", "-o", str(trace), "-e", calls + ",openat"))
        self.assertEqual(run.code, 0, run.text)
        # The undo journal's own appends and syncs are not the archives'.
        journals = {match.group(1) for match in re.finditer(r'openat\(.*\.(?:JNL|NEW)".*\) += (\d+)', trace.read_text())}
        return run, [(name, arguments) for name, arguments in
                     strace_calls(trace, {"pwrite64", "ftruncate", "fdatasync", "fsync", "syncfs", "utimensat"})
                     if arguments.split(",", 1)[0] not in journals]

    def setUp(self):
        super().setUp()
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")

    def test_a_run_syncs_what_it_changed_before_it_ends(self):
        # The first four archives changed on a file system are synced one by one as they are
        # closed; past them, one syncfs of the file system before the summary.
        paths = self.archives()
        run, calls = self.traced()
        names = [name for name, _ in calls]
        self.assertEqual(names.count("fsync"), 4, calls)
        self.assertEqual(names.count("syncfs"), 1, calls)
        self.assertEqual(names.count("fdatasync"), 0, calls)
        self.assertEqual(names[-1], "syncfs", calls)
        # Nothing changed, nothing to sync.
        _, calls = self.traced()
        self.assertEqual([name for name, _ in calls if name in ("fsync", "syncfs")], [])
        # One archive changed: one fsync, no syncfs.
        os.utime(paths[0], ns=(0, 10**18))
        _, calls = self.traced()
        self.assertEqual([name for name, _ in calls if name in ("fsync", "syncfs", "utimensat")],
                         ["utimensat", "fsync"])
        for path in paths:
            with zipfile.ZipFile(path) as z:
                self.assertEqual(z.comment, COMMENT)

    def test_sync_writes_the_comment_then_its_length_then_cuts_with_barriers_between(self):
        for old, expected in (
            (b"", ["pwrite64:comment", "fdatasync", "pwrite64:length", "fdatasync", "utimensat", "fsync"]),
            (COMMENT * 3, ["pwrite64:comment", "fdatasync", "pwrite64:length", "fdatasync", "ftruncate",
                           "utimensat", "fsync"]),
        ):
            with self.subTest(old=len(old)):
                path = self.dir / "S.ZIP"
                path.unlink(missing_ok=True)
                with zipfile.ZipFile(path, "w") as z:
                    z.writestr("member.txt", b"member data\n" * 20)
                    z.comment = old
                end = path.read_bytes().rfind(b"PK\x05\x06")
                run, calls = self.traced("--sync", "S.ZIP")
                shown = []
                for name, arguments in calls:
                    if name == "pwrite64":
                        offset = int(arguments.rsplit(",", 1)[1])
                        name += ":length" if offset == end + 20 else ":comment" if offset == end + 22 else ":?"
                    shown.append(name)
                # Synced whole by then: nothing more for the end of the run.
                self.assertEqual(shown, expected, calls)
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(z.comment, COMMENT)
                    self.assertIsNone(z.testzip())


class DryRunTest(WritePathTestCase):
    HOLDER = "import sys, time\nf = open(sys.argv[1], 'rb')\nprint('held', flush=True)\nsys.stdin.readline()\n"

    def test_a_dry_run_checks_everything_and_changes_nothing(self):
        for option in ("--dry-run", "-n"):
            with self.subTest(option):
                for path in self.dir.glob("*.ZIP"):
                    path.unlink()
                self.log().unlink(missing_ok=True)
                for journal in (self.dir / "home").glob("UNDO-*.JNL"):  # the twin run's, last round
                    journal.unlink()
                good = self.archives()[:3]
                for extra in self.archives()[3:]:
                    extra.unlink()
                bad = self.write("BAD.ZIP", b"no archive at all" * 10)
                held = self.corpus("infozip-store.zip", "HELD.ZIP")
                held.chmod(0o644)
                paths = good + [bad, held]
                # What the real run would show, over a copy of the same directory.
                twin = self.dir / "twin"
                shutil.rmtree(twin, ignore_errors=True)
                twin.mkdir()
                for path in paths:
                    shutil.copy2(path, twin / path.name)
                before = {path.name: facts(path) for path in paths}
                holder = subprocess.Popen([sys.executable, "-c", self.HOLDER, str(held)], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE)
                self.addCleanup(lambda: holder.poll() is not None or holder.kill())
                self.assertEqual(holder.stdout.readline(), b"held\n")
                run = self.run_vnl(option)
                holder.communicate(b"go\n", timeout=30)
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual({path.name: facts(path) for path in paths}, before)
                self.assertFalse(self.log().exists())
                self.assertEqual(list((self.dir / "home").iterdir()), [])
                lines = result_lines(run.text)
                self.assertEqual([ERROR_LINE in line for line in lines], [False, False, False, True, True], run.text)
                self.assertIn("Dry run: nothing was changed.", run.text)
                column, row = run.screen.find(ERROR_LINE)
                self.assertEqual(run.screen.attr(column + 1, row), RED, "what would fail shows red")
                self.assertNotIn("VNL.LOG", run.text)
                errors = run.stderr.decode()
                self.assertIn("BAD.ZIP", errors)
                self.assertIn("HELD.ZIP", errors)
                # The real run's lines, for the archives it could edit, are those the dry run showed.
                real = run_in(twin, self.env)
                self.assertEqual([line for line in result_lines(real) if ERROR_LINE not in line][:3],
                                 [line for line in lines if ERROR_LINE not in line][:3])

    def test_a_dry_run_over_stamped_archives_opens_nothing_for_writing(self):
        paths = self.archives()
        self.assertEqual(self.run_vnl().code, 0)
        os.utime(paths[0], ns=(0, 10**18))
        before = {path.name: facts(path) for path in paths}
        run, events = self.watched("-n", "/C")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual({path.name: facts(path) for path in paths}, before)
        self.assertEqual({name: masks - {IN_OPEN} for name, masks in events.items()},
                         {path.name: set() for path in paths})


def run_in(directory: Path, env: dict) -> str:
    from vnlrun import run_vnl
    return run_vnl([], directory, env=env).text


if __name__ == "__main__":
    import unittest
    unittest.main()
