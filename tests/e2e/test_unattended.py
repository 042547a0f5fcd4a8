"""A run nobody watches, as cron gives it: the text at exit holds every result line, what
went wrong goes to standard error as well, exhausted memory ends in runtime error 203, and
the log goes where the user keeps files, never beside a program in a system directory."""
import os
import platform
import pty
import resource
import shutil
import subprocess
import threading
import unittest
import zipfile
from pathlib import Path

from heap_fault import exhausting_prefix, wide_directory_archive
from vnlrun import BINARY, ScratchTestCase, run_vnl

NOBODY = 65534
ARCHIVES = 30
FAILED = 15  # the read-only one: access denied, for root too


class UnattendedTestCase(ScratchTestCase):
    def make_archives(self, count: int = ARCHIVES, failed: int = FAILED):
        for number in range(count):
            path = self.dir / f"A{number:02d}.ZIP"
            with zipfile.ZipFile(path, "w") as archive:
                archive.writestr("README.TXT", f"archive {number}\r\n")
            if number == failed:
                path.chmod(0o444)
        self.write("COMMENT.TXT", b"\r\n  Stamped unattended\r\n")
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\nZIPDATE=CUR\r\n")


class ExitTextTest(UnattendedTestCase):
    def test_every_result_line_once_in_its_place_whatever_the_height(self):
        self.make_archives()
        for rows in (10, 25, 60):
            with self.subTest(rows=rows):
                run = self.vnl(rows=rows)
                self.assertEqual(run.code, 0, run.stderr)
                lines = run.text.splitlines()
                self.assertTrue(lines[0].startswith("\u2552") and lines[3].startswith("\u2558"), run.text)
                self.assertIn(f"{ARCHIVES} Files were processed", lines[2])
                results = lines[4:4 + ARCHIVES]
                self.assertEqual([line[:7] for line in results], [f"A{n:02d}.ZIP" for n in range(ARCHIVES)])
                for number, line in enumerate(results):
                    self.assertIn("Error Commenting!" if number == FAILED else "Commented!", line)
                self.assertEqual(lines[4 + ARCHIVES:], ["               1 error detected.  See "
                                                        f"{self.dir}/VNL.LOG"])

    @unittest.skipUnless(shutil.which("gdb") and platform.machine() == "x86_64", "needs gdb on x86-64")
    def test_a_fatal_stop_in_the_batch_keeps_every_line_before_its_message(self):
        self.make_archives(count=25, failed=-1)
        shutil.copyfile(self.dir / "A00.ZIP", self.dir / "Z.ZIP")
        # The date of the 26th archive fails after its write, as no check before could
        # foresee: its descriptor is made a bad one as it reaches the kernel (each call stops
        # the catchpoint twice, going in and coming back).
        prefix = ["gdb", "-q", "-batch", "-return-child-result", "-ex", "catch syscall utimensat",
                  "-ex", "ignore 1 50", "-ex", "run", "-ex", "set $rdi = -1", "-ex", "delete",
                  "-ex", "continue", "--args"]
        run = self.vnl("/L", prefix=prefix)
        self.assertEqual(run.code, 1, run.text)
        # gdb's own lines come before the screen's text and after it.
        lines = [line for line in run.text.splitlines() if not line.startswith("[Inferior ")]
        lines = lines[next(n for n, line in enumerate(lines) if line.startswith("\u2552")):]
        self.assertEqual([line[:7] for line in lines[4:29]], [f"A{n:02d}.ZIP" for n in range(25)])
        self.assertEqual(lines[29:], ["", "Unable to set ZIP Date/Time!"])

    def test_a_cleared_screen_keeps_no_lines_of_the_panel_it_replaced(self):
        self.make_archives(count=25, failed=-1)
        wide_directory_archive(self.dir / "A24.ZIP")
        run = self.vnl("/L", prefix=exhausting_prefix(self, self.dir, ["/L"]))
        self.assertEqual(run.code, 203, run.text)
        self.assertNotIn("A00.ZIP", run.text)
        self.assertIn("Runtime error 203", run.text.splitlines()[2])


class ErrorOutputTest(UnattendedTestCase):
    def test_failures_fatal_stops_and_runtime_errors_reach_standard_error(self):
        self.make_archives()
        # A home of its own: one in the directory edited would keep no undo journal, and say so.
        home = self.dir / "home"
        home.mkdir(mode=0o700)
        run = self.vnl(env={"VNL_HOME": str(home)})
        log = (home / "VNL.LOG").read_text().splitlines()
        self.assertEqual(len(log), 1)
        path = log[0].split(" - error commenting ", 1)[1]
        errors = run.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith(f"vnl: {path}: "), errors)
        self.assertGreater(len(errors[0]), len(f"vnl: {path}: "), errors)

        run = self.vnl("NOSUCH.ZIP", env={"VNL_HOME": str(home)})
        self.assertEqual(run.code, 1)
        self.assertEqual(run.stderr.decode(), "vnl: Nothing to do.  Don't see NOSUCH.ZIP!\n")

        wide_directory_archive(self.dir / "A29.ZIP")
        env = {"VNL_HOME": str(home)}
        run = self.vnl("/L", env=env, prefix=exhausting_prefix(self, self.dir, ["/L"], env=env))
        self.assertEqual(run.code, 203)
        stderr = run.stderr.decode().splitlines()
        logged = (home / "VNL.LOG").read_text().splitlines()[1:]
        self.assertEqual([line.rsplit(": ", 1)[0] for line in stderr[:-1]],
                         ["vnl: " + line.split(" - error commenting ", 1)[1] for line in logged])
        self.assertRegex(stderr[-1], r"^vnl: Runtime error 203 at location [0-9A-F]{4}:[0-9A-F]{4}: "
                                     r"FATAL ERROR: Heap overflow$")

    def run_on_terminals(self, stderr_terminal: bool) -> bytes:
        """vnl with its screen on a pseudo-terminal and standard error on another one or on a
        pipe; gives what reached standard error. No archive matches: a fatal stop."""
        screen, screen_side = pty.openpty()
        if stderr_terminal:
            errors, errors_side = pty.openpty()
        else:
            errors, errors_side = os.pipe()
        drained = threading.Thread(target=self.drain, args=(screen,), daemon=True)
        drained.start()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(TERM="xterm", VNL_HOME=str(self.dir))
        done = subprocess.run([BINARY, "NOSUCH.ZIP"], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                              stdout=screen_side, stderr=errors_side, timeout=60)
        os.close(screen_side)
        os.close(errors_side)
        self.assertEqual(done.returncode, 1)
        os.set_blocking(errors, False)
        try:
            got = os.read(errors, 4096)
        except (BlockingIOError, OSError):  # nothing written; a pty's end reads as EIO
            got = b""
        os.close(errors)
        return got

    @staticmethod
    def drain(fd: int):
        try:
            while os.read(fd, 4096):
                pass
        except OSError:
            pass

    def test_nothing_to_standard_error_when_both_are_terminals(self):
        self.assertEqual(self.run_on_terminals(stderr_terminal=True), b"")
        self.assertIn(b"vnl: Nothing to do.", self.run_on_terminals(stderr_terminal=False))


class MemoryLimitTest(UnattendedTestCase):
    """Under a limit of address space (ulimit -v) at every point around the least a run
    needs, the run completes or ends in runtime error 203 (or the dynamic loader itself
    refuses to start it), never with an abort from the C++ run-time."""

    def run_limited(self, kilobytes: int) -> subprocess.CompletedProcess:
        limit = kilobytes * 1024
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_HOME=str(self.dir), HOME=str(self.dir))
        return subprocess.run([BINARY], cwd=self.dir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))

    def test_a_sweep_of_limits_ends_in_203_or_a_complete_run(self):
        self.make_archives(failed=-1)
        low, high = 1024, 256 * 1024
        if self.run_limited(high).returncode != 0:
            self.skipTest("this build needs more address space than any limit tried (sanitizers)")
        while high - low > 16:
            middle = (low + high) // 2
            low, high = (low, middle) if self.run_limited(middle).returncode == 0 else (middle, high)
        for kilobytes in range(high - 640, high + 64, 8):
            run = self.run_limited(kilobytes)
            said = (run.stdout + run.stderr).decode("utf-8", "replace")
            with self.subTest(kilobytes=kilobytes, code=run.returncode):
                self.assertNotIn("terminate called", said)
                self.assertNotIn("Nothing to do", said)
                self.assertIn(run.returncode, (0, 203, 127), said)
                if run.returncode == 203:
                    self.assertIn("Runtime error 203", said)
                if run.returncode == 127:  # the dynamic loader's own refusal, before VNL runs
                    self.assertRegex(said, "error while loading shared libraries|cannot allocate TLS")


class ProgramHomeTest(ScratchTestCase):
    """Where VNL.LOG goes without VNL_HOME, for an archive that cannot be changed: beside the
    program only for a user who owns and may write its directory and is not root, else in
    the state directory, made when first needed, else in the current directory."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as root and as nobody")
        self.dir.chmod(0o755)
        self.work = self.dir / "work"
        self.work.mkdir(mode=0o777)
        self.work.chmod(0o777)
        (self.work / "BAD.ZIP").write_bytes(b"not an archive at all")
        (self.work / "BAD.ZIP").chmod(0o444)

    def program_in(self, name: str, owner: int) -> Path:
        folder = self.dir / name
        folder.mkdir(mode=0o755)
        os.chown(folder, owner, owner)
        shutil.copy2(BINARY, folder / "vnl")
        return folder

    def home_of(self, name: str, owner: int, mode: int = 0o755) -> Path:
        home = self.dir / name
        home.mkdir()
        home.chmod(mode)
        os.chown(home, owner, owner)
        return home

    def run_as(self, user: int, program: Path, env: dict):
        prefix = [] if user == 0 else ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
        full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        full.update(env)
        return subprocess.run([*prefix, str(program / "vnl"), "/S"], cwd=self.work, env=full,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def test_the_log_goes_where_the_user_keeps_files(self):
        root_program = self.program_in("root-bin", 0)
        own_program = self.program_in("nobody-bin", NOBODY)
        root_home = self.home_of("root-home", 0)
        nobody_home = self.home_of("nobody-home", NOBODY)
        closed_home = self.home_of("closed-home", 0)
        state = self.home_of("state", NOBODY)
        cases = [
            ("root: never beside the program", 0, root_program, {"HOME": str(root_home)},
             root_home / ".local/state/vnl/VNL.LOG"),
            ("root: XDG_STATE_HOME", 0, root_program, {"HOME": str(root_home), "XDG_STATE_HOME": str(state)},
             state / "vnl/VNL.LOG"),
            ("a user's own program folder", NOBODY, own_program, {"HOME": str(nobody_home)},
             own_program / "VNL.LOG"),
            ("a program folder of another owner", NOBODY, root_program, {"HOME": str(nobody_home)},
             nobody_home / ".local/state/vnl/VNL.LOG"),
            ("a state directory that cannot be made", NOBODY, root_program, {"HOME": str(closed_home)},
             self.work / "VNL.LOG"),
        ]
        for what, user, program, env, expected in cases:
            with self.subTest(what):
                run = self.run_as(user, program, env)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(expected.is_file(), f"{expected} missing:\n{run.stdout.decode()}")
                self.assertIn("error commenting " + str(self.work / "BAD.ZIP"), expected.read_text())
                shown = "VNL.LOG" if expected.parent == self.work else str(expected)
                summary = run.stdout.decode().split("1 error detected.")[-1].replace("\n", "")  # a long one wraps
                self.assertEqual(summary, f"  See {shown}")
                if expected.parent.name == "vnl":
                    self.assertEqual(expected.parent.stat().st_mode & 0o777, 0o700)
                if program != own_program:
                    self.assertFalse((program / "VNL.LOG").exists())
                expected.unlink()
        self.assertEqual(sorted(p.name for p in nobody_home.iterdir()), [".local"])

    def test_no_state_directory_is_made_by_a_run_without_failures(self):
        (self.work / "BAD.ZIP").unlink()
        with zipfile.ZipFile(self.work / "GOOD.ZIP", "w") as archive:
            archive.writestr("A.TXT", "a")
        home = self.home_of("home", 0)
        run = self.run_as(0, self.program_in("bin", 0), {"HOME": str(home)})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(list(home.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
