"""A run nobody watches, as cron gives it: the text at exit holds every result line, what
went wrong goes to standard error as well, exhausted memory ends in runtime error 203, and
the log goes where the user keeps files, never beside a program in a system directory."""
import os
import platform
import pty
import re
import resource
import shutil
import subprocess
import threading
import unittest
import zipfile
from pathlib import Path

from heap_fault import exhausting_prefix, wide_directory_archive
from vnlrun import BINARY, CAN_INJECT, ScratchTestCase, ended_at_rewrite, run_vnl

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

    def assertResultsThenFrame(self, run, names, number: int, banner: bool):
        """Every result line before the runtime error, each once and in order, then the frame."""
        self.assertEqual(run.code, number, run.text[-2000:])
        lines = run.text.splitlines()
        results = [line for line in lines if "Commented!" in line]
        self.assertEqual([line.split("-")[0] for line in results], names, "in order, each once")
        if banner:
            self.assertTrue(lines[0].startswith("\u2552") and lines[3].startswith("\u2558"), run.text)
            self.assertEqual(lines[4:4 + len(names)], results, "right below the banner")
        else:
            self.assertEqual(lines[:len(names)], results)
        frame = lines.index("\u2592" * 60)
        self.assertGreater(frame, lines.index(results[-1]))
        self.assertIn(f"Runtime error {number}", lines[frame + 1])
        self.assertEqual(lines[frame + 3], "\u2592" * 60)
        self.assertEqual(lines[frame + 4:], [])

    def test_an_exhausted_heap_keeps_every_result_line_before_its_frame(self):
        self.make_archives(count=25, failed=-1)
        wide_directory_archive(self.dir / "A24.ZIP")
        run = self.vnl("/L", prefix=exhausting_prefix(self, self.dir, ["/L"]))
        self.assertResultsThenFrame(run, [f"A{n:02d}.ZIP" for n in range(24)], 203, banner=True)

    @unittest.skipUnless(CAN_INJECT, "needs gdb on x86-64")
    def test_a_runtime_error_keeps_every_result_line_before_its_frame(self):
        """The run ends in runtime error 100 where the last archive's rewrite would begin (gdb
        puts the call there), on screens of two heights; a long run's text (10,000 lines,
        most of them spilled to a file) keeps them as well."""
        # (archives, rows, whether the banner leads the text)
        for count, rows, banner in [(25, 10, True), (25, 25, True), (10000, 25, True)]:
            with self.subTest(count=count, rows=rows):
                for old in self.dir.glob("A*.ZIP"):
                    old.unlink()
                self.make_archives(count=count, failed=-1)
                run = self.vnl("/L", rows=rows, prefix=ended_at_rewrite(count), timeout=600)
                names = sorted(f"A{n:02d}.ZIP" for n in range(count))[:-1]  # byte order, the last not reached
                self.assertResultsThenFrame(run, names, 100, banner)


class ErrorOutputTest(UnattendedTestCase):
    def test_failures_fatal_stops_and_runtime_errors_reach_standard_error(self):
        self.make_archives()
        run = self.vnl()
        log = (self.dir / "VNL.LOG").read_text().splitlines()
        self.assertEqual(len(log), 1)
        path = log[0].split(" - error commenting ", 1)[1]
        errors = run.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith(f"vnl: {path}: "), errors)
        self.assertGreater(len(errors[0]), len(f"vnl: {path}: "), errors)

        run = self.vnl("NOSUCH.ZIP")
        self.assertEqual(run.code, 1)
        self.assertEqual(run.stderr.decode(), "vnl: Nothing to do.  Don't see NOSUCH.ZIP!\n")

        wide_directory_archive(self.dir / "A29.ZIP")
        run = self.vnl("/L", prefix=exhausting_prefix(self, self.dir, ["/L"]))
        self.assertEqual(run.code, 203)
        stderr = run.stderr.decode().splitlines()
        logged = (self.dir / "VNL.LOG").read_text().splitlines()[1:]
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
    """Where VNL.LOG goes without VNL_HOME, for an archive that cannot be changed: for root
    in /var/log/vnl/ (made 0750; each root run here sees a /var/log of its own), beside the
    program for a user who owns and may write its directory, else in the state directory,
    made when first needed. Never in the current directory: a log that cannot be written
    is said on standard error, and the summary names no file."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None or shutil.which("unshare") is None:
            self.skipTest("needs root, setpriv and unshare to run as root and as nobody")
        self.dir.chmod(0o755)
        self.work = self.dir / "work"
        self.work.mkdir(mode=0o777)
        self.work.chmod(0o777)
        (self.work / "BAD.ZIP").write_bytes(b"not an archive at all")
        (self.work / "BAD.ZIP").chmod(0o444)
        self.var_log = self.dir / "var-log"
        self.var_log.mkdir(mode=0o755)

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

    def run_as(self, user: int, program: Path, env: dict, var_log_mode: int = 0o755):
        """The run in a mount namespace of its own whose /var/log is self.var_log."""
        self.var_log.chmod(var_log_mode)
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" /var/log && exec "$@"', str(self.var_log)]
        if user != 0:
            prefix += ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
        full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        full.update(env)
        return subprocess.run([*prefix, str(program / "vnl"), "/S"], cwd=self.work, env=full,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    @staticmethod
    def summary(run) -> str:
        return run.stdout.decode().split("1 error detected.")[-1].replace("\n", "")  # a long one wraps

    def test_the_log_goes_where_the_user_keeps_files(self):
        root_program = self.program_in("root-bin", 0)
        own_program = self.program_in("nobody-bin", NOBODY)
        root_home = self.home_of("root-home", 0)
        nobody_home = self.home_of("nobody-home", NOBODY)
        state = self.home_of("state", NOBODY)
        cases = [
            ("root: /var/log/vnl, never beside the program", 0, root_program, {"HOME": str(root_home)},
             self.var_log / "vnl/VNL.LOG"),
            ("root: /var/log/vnl whatever XDG_STATE_HOME says", 0, root_program,
             {"HOME": str(root_home), "XDG_STATE_HOME": str(state)}, self.var_log / "vnl/VNL.LOG"),
            ("a user's own program folder", NOBODY, own_program, {"HOME": str(nobody_home)},
             own_program / "VNL.LOG"),
            ("a program folder of another owner", NOBODY, root_program, {"HOME": str(nobody_home)},
             nobody_home / ".local/state/vnl/VNL.LOG"),
            ("a user's XDG_STATE_HOME", NOBODY, root_program, {"HOME": str(nobody_home), "XDG_STATE_HOME": str(state)},
             state / "vnl/VNL.LOG"),
        ]
        for what, user, program, env, expected in cases:
            with self.subTest(what):
                run = self.run_as(user, program, env)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(expected.is_file(), f"{expected} missing:\n{run.stdout.decode()}{run.stderr.decode()}")
                self.assertIn("error commenting " + str(self.work / "BAD.ZIP"), expected.read_text())
                shown = str(expected).replace(str(self.var_log), "/var/log")
                self.assertEqual(self.summary(run), f"  See {shown}")
                self.assertNotIn(b"log cannot be written", run.stderr)
                if expected.parent.name == "vnl":
                    mode = 0o750 if expected.parent.parent == self.var_log else 0o700
                    self.assertEqual(expected.parent.stat().st_mode & 0o777, mode)
                if program != own_program:
                    self.assertFalse((program / "VNL.LOG").exists())
                self.assertFalse((self.work / "VNL.LOG").exists())
                expected.unlink()
        self.assertEqual(sorted(p.name for p in nobody_home.iterdir()), [".local"])
        self.assertEqual(list(root_home.iterdir()), [], "no /root/.local for root's log")

    def test_a_log_that_cannot_be_written_is_said_and_never_put_in_the_current_directory(self):
        root_program = self.program_in("root-bin", 0)
        closed_home = self.home_of("closed-home", 0)  # nobody may not make .local/ in it
        unreadable_home = self.home_of("unreadable-home", NOBODY, mode=0o000)
        read_only = self.home_of("read-only", NOBODY, mode=0o555)
        missing = self.dir / "missing"
        cases = [
            # (what, user, environment, mode of /var/log, host path named, reason)
            ("a home whose state directory cannot be made", NOBODY, {"HOME": str(closed_home)}, 0o755,
             f"{closed_home}/.local/state/vnl/VNL.LOG", "its directory cannot be made"),
            ("an unreadable home", NOBODY, {"HOME": str(unreadable_home)}, 0o755,
             f"{unreadable_home}/.local/state/vnl/VNL.LOG", "its directory cannot be made"),
            ("no home at all", NOBODY, {"HOME": "/nonexistent"}, 0o755,
             "/nonexistent/.local/state/vnl/VNL.LOG", "its directory cannot be made"),
            ("VNL_HOME missing", NOBODY, {"HOME": str(closed_home), "VNL_HOME": str(missing)}, 0o755,
             f"{missing}/VNL.LOG", "no such file or directory"),
            ("VNL_HOME not writable", NOBODY, {"HOME": str(closed_home), "VNL_HOME": str(read_only)}, 0o755,
             f"{read_only}/VNL.LOG", "permission denied"),
            ("root's VNL_HOME missing", 0, {"HOME": str(closed_home), "VNL_HOME": str(missing)}, 0o755,
             f"{missing}/VNL.LOG", "no such file or directory"),
            ("a /var/log root may not make vnl/ in", 0, {"HOME": str(closed_home)}, 0o555,
             "/var/log/vnl/VNL.LOG", "its directory cannot be made"),
        ]
        for what, user, env, var_log_mode, named, reason in cases:
            with self.subTest(what):
                # root passes by modes: a read-only /var/log stands for one it may not write
                run = self.run_as(user, root_program, env, var_log_mode) if var_log_mode != 0o555 else \
                    self.run_read_only_var_log(root_program, env)
                self.assertEqual(run.returncode, 0, run.stderr)
                lines = run.stderr.decode().splitlines()
                self.assertEqual([line for line in lines if "log cannot be written" in line],
                                 [f"vnl: {named}: the log cannot be written: {reason}"], lines)
                self.assertEqual(self.summary(run), "", "the summary names no file it did not write")
                self.assertFalse((self.work / "VNL.LOG").exists())
                self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["BAD.ZIP"])
        self.assertFalse(missing.exists(), "VNL_HOME is taken as given, never made")

    def run_read_only_var_log(self, program: Path, env: dict):
        full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        full.update(env)
        script = 'mount --bind "$0" /var/log && mount -o remount,bind,ro /var/log && exec "$@"'
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, str(self.var_log),
                               str(program / "vnl"), "/S"], cwd=self.work, env=full, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def test_no_state_directory_is_made_by_a_run_without_failures(self):
        (self.work / "BAD.ZIP").unlink()
        with zipfile.ZipFile(self.work / "GOOD.ZIP", "w") as archive:
            archive.writestr("A.TXT", "a")
        os.chown(self.work / "GOOD.ZIP", NOBODY, NOBODY)  # nobody may stamp and date it too
        home = self.home_of("home", NOBODY)
        program = self.program_in("bin", 0)
        for user in (0, NOBODY):
            run = self.run_as(user, program, {"HOME": str(home)})
            self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(list(home.iterdir()), [])
        self.assertEqual(list(self.var_log.iterdir()), [])


class ReadmeRecipeTest(ScratchTestCase):
    """The README's "In scripts" works as printed: its commands run in a shell, with
    /srv/files and the home standing in a scratch directory, and give what it shows."""

    def setUp(self):
        super().setUp()
        readme = (Path(os.environ.get("VNL_SOURCE_DIR", Path(__file__).resolve().parents[2])) / "README.md").read_text()
        self.section = readme.split("\n## In scripts\n", 1)[1].split("\n## ", 1)[0]
        self.files = self.dir / "srv-files"
        self.home = self.dir / "home"
        (self.home / "ads").mkdir(parents=True)
        (self.home / "ads/logo.txt").write_bytes(b"\r\n  Stamped by the README\r\n")
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        (self.bin / "vnl").symlink_to(BINARY)
        for name in ("GAMES.ZIP", "TOOLS.ZIP"):
            self.archive(self.files / name)

    @staticmethod
    def archive(path: Path):
        path.parent.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("README.TXT", "play\r\n")

    def blocks(self) -> list:
        """The indented code blocks of the section, as lists of lines."""
        found, block = [], []
        for line in self.section.splitlines() + [""]:
            if line.startswith("    "):
                block.append(line[4:])
            elif block:
                found.append(block)
                block = []
        return found

    def shell(self, script: str) -> subprocess.CompletedProcess:
        script = script.replace("/srv/files", str(self.files))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        env.update(HOME=str(self.home), PATH=f"{self.bin}:/usr/bin:/bin", VNL_HOME=str(self.dir / "log"))
        (self.dir / "log").mkdir(exist_ok=True)
        return subprocess.run(["bash", "-c", script], cwd=self.dir, env=env, capture_output=True, text=True,
                              timeout=60)

    def test_the_first_recipe_stamps_and_shows_what_it_prints(self):
        printed = self.blocks()[0]
        commands = [line[2:] for line in printed if line.startswith("$ ")]
        shown = [line for line in printed if not line.startswith("$ ")]
        run = self.shell("set -e\n" + "\n".join(commands))
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), len(shown), run.stdout)
        for got, expected in zip(lines, shown):
            self.assertEqual(got[:14], expected[:14])  # the frame, the names and what became of them
        self.assertEqual(lines[-1], shown[-1])
        for name in ("GAMES.ZIP", "TOOLS.ZIP"):
            with zipfile.ZipFile(self.files / name) as archive:
                self.assertEqual(archive.comment, (self.home / "ads/logo.txt").read_bytes())

    def test_the_nightly_job_says_what_went_wrong_and_nothing_else(self):
        self.shell("\n".join(c[2:] for c in self.blocks()[0] if c.startswith("$ mkdir") or c.startswith("$ printf")))
        job = next("\n".join(block) for block in self.blocks() if block[0].startswith("cd /srv/files || exit 1"))
        quiet = self.shell(job)
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ""))
        (self.files / "TOOLS.ZIP").chmod(0o444)
        failed = self.shell(job)
        self.assertEqual(failed.returncode, 0)
        self.assertIn("some archives failed, see ~/vnl-last.txt\n", failed.stderr)
        self.assertIn("Error Commenting!", (self.home / "vnl-last.txt").read_text())
        (self.files / "TOOLS.ZIP").chmod(0o644)
        (self.home / "ads/logo.txt").unlink()
        stopped = self.shell(job)
        self.assertIn("vnl stopped early, see ~/vnl-last.txt\n", stopped.stderr)

    def test_find_hands_a_tree_of_directories_over(self):
        self.shell("\n".join(c[2:] for c in self.blocks()[0] if c.startswith("$ mkdir") or c.startswith("$ printf")))
        for name in ("a/ONE.ZIP", "a/b/two.zip", "c/Three.Zip"):
            self.archive(self.files / name)
        command = re.search(r"`(find /srv/files [^`]+)`", self.section).group(1)
        run = self.shell(command)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        for path in self.files.rglob("*"):
            if path.is_file():
                with zipfile.ZipFile(path) as archive:
                    self.assertEqual(archive.comment, (self.home / "ads/logo.txt").read_bytes(), path)


if __name__ == "__main__":
    unittest.main()
