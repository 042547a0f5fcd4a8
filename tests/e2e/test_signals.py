"""Signals against a run that is busy elsewhere than the screen: SIGTERM and SIGHUP end it
during a long directory read and with a terminal that takes no output; SIGINT, the
Ctrl-Break key, is acted on at the next console output, which with five archives done is
the panel's redraw from its top row: "^C" after that row's first segment, and the sixth
line never shown."""
import os
import pty
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
import zipfile
from pathlib import Path

from vnlrun import BINARY, ScratchTestCase, Screen
from test_terminal import PROMPT, ROWS, TerminalTestCase

NAMES = 150_000  # a directory read of a few tenths of a second


def many_names(folder: Path, count: int = NAMES) -> None:
    """count empty files named like archives: each would be a failed archive."""
    folder.mkdir(parents=True, exist_ok=True)
    where = str(folder)
    for number in range(count):
        os.close(os.open(os.path.join(where, f"N{number:07d}.ZIP"), os.O_CREAT | os.O_WRONLY, 0o644))


def five_archives(folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    for number in range(1, 6):
        with zipfile.ZipFile(folder / f"A{number}.ZIP", "w") as archive:
            archive.writestr("README.TXT", "hello")


def descriptors_naming(pid: int, folder: Path) -> int:
    """How many of the process's descriptors hold the folder."""
    count = 0
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == str(folder):
                    count += 1
            except OSError:
                pass
    except FileNotFoundError:
        pass
    return count


def wait_for_search(pid: int, folder: Path, opening: int = 1, timeout: float = 60.0) -> bool:
    """Waits until the process reads the folder for the opening-th time. A mask's directory
    is held from the start, by a descriptor of its own, and opened once more each time it is
    read: at the start, and when the batch comes to the mask (after the result lines of the
    mask before). False when the process ended or the time ran out first."""
    seen, was_reading = 0, False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reading = descriptors_naming(pid, folder) >= 2
        if reading and not was_reading:
            seen += 1
            if seen == opening:
                return True
        was_reading = reading
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        time.sleep(0.0005)
    return False


class HeadlessSignalsTest(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        # The many names are made once for the class: a run only reads them.
        cls.names = Path(tempfile.mkdtemp(prefix="vnl-e2e-names-"))
        many_names(cls.names / "names")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.names, ignore_errors=True)

    def many_names(self, folder: Path) -> None:
        """The class's many names moved in as folder for this test, and back after it."""
        (self.names / "names").rename(folder)
        self.addCleanup(folder.rename, self.names / "names")

    def start(self, *args):
        self.dump = self.dir / "dump"
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_HOME=str(self.dir), VNL_SCREEN_DUMP=str(self.dump), VNL_ROWS="25")
        # SIGINT as Ctrl-C gives it, also where the tests were started in the background.
        proc = subprocess.Popen([BINARY, "/S", *args], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def test_a_stop_signal_ends_a_long_directory_read(self):
        self.many_names(self.dir / "big")
        for name in ("SIGTERM", "SIGHUP"):
            with self.subTest(name):
                (self.dir / "VNL.LOG").unlink(missing_ok=True)
                proc = self.start("big/*.ZIP")
                if not wait_for_search(proc.pid, self.dir / "big"):
                    self.skipTest("the search ended before it could be seen")
                proc.send_signal(getattr(signal, name))
                out, _ = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 255)
                self.assertFalse((self.dir / "VNL.LOG").exists(), "no archive was handed to the rewrite")
                screen = Screen(self.dump.read_bytes())
                # DOS's own break: "^C" where the console's cursor stood, the banner's corner.
                self.assertEqual(screen.text(1)[:3], "^C═", screen.text(1))
                self.assertIn("Varnelle", out.decode())

    def test_ctrl_break_with_five_archives_done_lands_on_the_panels_top_row(self):
        five_archives(self.dir / "a")
        self.many_names(self.dir / "b")
        proc = self.start("a/*.ZIP", "b/*.ZIP")
        if not wait_for_search(proc.pid, self.dir / "b", opening=2):
            self.skipTest("the run ended before the second mask's search could be seen")
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 255)
        screen = Screen(self.dump.read_bytes())
        self.assertEqual(screen.text(5)[:16], "A1.ZIP------->^C", screen.text(5))
        for row, number in zip(range(6, 10), range(2, 6)):
            self.assertTrue(screen.text(row).startswith(f"A{number}.ZIP------->"), screen.text(row))
        self.assertEqual(screen.text(10).strip(), "", "the sixth line never shows")


class StoppedOutputTest(ScratchTestCase):
    """Output on a terminal VNL does not draw on (TERM=dumb: standard error's lines, the text
    at exit) that is stopped with Ctrl-S: a stop signal still ends the run."""

    def test_a_stop_signal_ends_a_run_whose_text_output_is_stopped(self):
        many_names(self.dir / "big", 60_000)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_HOME=str(self.dir), TERM="dumb")
        proc = subprocess.Popen([BINARY, "/S", "big/*.ZIP"], cwd=self.dir, env=env, stdin=slave, stdout=slave,
                                stderr=slave, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        termios.tcflow(slave, termios.TCOOFF)
        try:
            time.sleep(1.0)  # the failed archives' lines wait for the terminal
            self.assertIsNone(proc.poll(), "the run ended before the signal")
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
        finally:
            termios.tcflow(slave, termios.TCOON)
            os.close(slave)
        self.assertEqual(proc.returncode, 255)


class TerminalSignalsTest(TerminalTestCase):
    def test_a_terminal_that_takes_no_output_does_not_keep_a_stop_signal_waiting(self):
        many_names(self.dir / "big", 60_000)
        pane = self.pane("/S", str(self.dir / "big" / "*.ZIP"), prompt=PROMPT)
        pid = pane.pid()
        pane.wait_for(lambda: "File" in pane.text().split("\n")[ROWS - 1], 60, "the batch")
        tty = pane.tmux("display-message", "-p", "-t", "vnl", "#{pane_tty}").strip()
        held = os.open(tty, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, held)
        termios.tcflow(held, termios.TCOOFF)  # as Ctrl-S stops it
        try:
            time.sleep(0.3)  # the run goes on; its frames wait
            if (pane.out / "rc").exists():
                self.skipTest("the batch ended before the terminal was stopped")
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.01)
            else:
                self.fail("the run did not end while its terminal was stopped")
        finally:
            termios.tcflow(held, termios.TCOON)
        self.assertEqual(pane.wait_for_exit(), 255)
        modes = pane.terminal_modes()
        for mode in ("icanon", "echo", "isig"):
            self.assertIn(mode, modes)

    def test_ctrl_c_with_five_archives_done_shows_caret_c_on_the_top_row(self):
        five_archives(self.dir / "a")
        many_names(self.dir / "b")
        pane = self.pane("/S", str(self.dir / "a" / "*.ZIP"), str(self.dir / "b" / "*.ZIP"), prompt=PROMPT)
        pid = pane.pid()
        if not wait_for_search(pid, self.dir / "b", opening=2):
            self.skipTest("the run ended before the second mask's search could be seen")
        os.kill(pid, signal.SIGINT)
        self.assertEqual(pane.wait_for_exit(), 255)
        rows = pane.text().split("\n")
        shown = "\n".join(rows)
        # The prompt's line end below the picture scrolled the terminal up by a row.
        top = next((at for at, row in enumerate(rows) if row.startswith("A1.ZIP")), None)
        self.assertIsNotNone(top, shown)
        self.assertTrue(rows[top].startswith("A1.ZIP------->^C"), shown)
        for offset in range(1, 5):
            self.assertTrue(rows[top + offset].startswith(f"A{offset + 1}.ZIP------->"), shown)
        self.assertEqual(rows[top + 5].strip(), "", "the sixth line never shows")
        self.assertNotIn("N0000000", pane.text())
        self.assertEqual(rows[ROWS - 1], PROMPT, "the prompt below the picture")


if __name__ == "__main__":
    unittest.main()
