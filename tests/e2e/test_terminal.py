"""VNL in a real terminal: tmux at 80 x 25 runs the built program; what tmux shows must be
what video memory holds, cell for cell in glyph and colour; keys typed reach the program;
the terminal is given back as it was."""
import itertools
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from vnlrun import BINARY, CORPUS, CP437, COLUMNS, ScratchTestCase, Screen

ROWS = 25
TMUX = shutil.which("tmux")
_sockets = itertools.count()

# Runs the program as the pane's command, with Ctrl-C meant for it alone; afterwards
# records its exit code and the terminal's modes, and leaves the picture standing.
LAUNCHER = r'''
import os, signal, subprocess, sys, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
out = sys.argv[1]
child = subprocess.Popen(sys.argv[2:], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
open(os.path.join(out, "pid"), "w").write(str(child.pid))
code = child.wait()
with open(os.path.join(out, "stty"), "w") as modes:
    subprocess.run(["stty", "-a"], stdout=modes)
open(os.path.join(out, "rc"), "w").write(str(code))
time.sleep(600)
'''

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def ansi_colour(pc_colour):
    """PC colour order (blue in bit 0) to ANSI order (red in bit 0)."""
    return (pc_colour & 0x0A) | ((pc_colour & 1) << 2) | ((pc_colour & 4) >> 2)


VGA = [(0, 0, 0), (0, 0, 0xAA), (0, 0xAA, 0), (0, 0xAA, 0xAA), (0xAA, 0, 0), (0xAA, 0, 0xAA),
       (0xAA, 0x55, 0), (0xAA, 0xAA, 0xAA), (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55),
       (0x55, 0xFF, 0xFF), (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]


def expected_cell(char, attr, truecolour):
    fg, bg, blink = attr & 0x0F, (attr >> 4) & 0x07, bool(attr & 0x80)
    if truecolour:
        return CP437[char], ("rgb",) + VGA[fg], ("rgb",) + VGA[bg], blink
    a = ansi_colour(fg)
    return CP437[char], 30 + a if a < 8 else 90 + a - 8, 40 + ansi_colour(bg), blink


def parse_capture(text):
    """capture-pane -e -N output as rows of (glyph, foreground, background, blink)."""
    fg, bg, blink = None, None, False
    rows = []
    for line in text.split("\n")[:ROWS]:
        cells, at = [], 0
        while at < len(line):
            match = SGR.match(line, at)
            if not match:
                cells.append((line[at], fg, bg, blink))
                at += 1
                continue
            at = match.end()
            params = [int(p) if p else 0 for p in match.group(1).split(";")]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg, bg, blink = None, None, False
                elif p == 5:
                    blink = True
                elif p == 25:
                    blink = False
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    fg = p
                elif 40 <= p <= 47:
                    bg = p
                elif p == 39:
                    fg = None
                elif p == 49:
                    bg = None
                elif p in (38, 48) and params[i + 1] == 2:
                    colour = ("rgb",) + tuple(params[i + 2:i + 5])
                    fg, bg = (colour, bg) if p == 38 else (fg, colour)
                    i += 4
                elif p in (38, 48) and params[i + 1] == 5:
                    i += 2
                i += 1
        rows.append(cells)
    return rows


class Pane:
    """One tmux server of our own, 80 x 25, running vnl through the launcher."""

    def __init__(self, workdir: Path, args, env=None):
        self.out = Path(tempfile.mkdtemp(prefix="vnl-tmux-"))
        self.socket = f"vnl-e2e-{os.getpid()}-{next(_sockets)}"
        launcher = self.out / "launcher.py"
        launcher.write_text(LAUNCHER)
        environment = {"VNL_HOME": str(workdir), "VNL_DRIVE_C": str(workdir), "VNL_SCREEN_DUMP": str(self.out / "dump")}
        environment.update(env or {})
        command = ["env", "-u", "VNL_ROWS", "-u", "COLORTERM", "-C", str(workdir)]
        command += [f"{k}={v}" for k, v in environment.items()]
        command += [sys.executable, str(launcher), str(self.out), BINARY, *args]
        self.tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "vnl", shlex.join(command))

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *args], check=True,
                              capture_output=True, text=True).stdout

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.out, ignore_errors=True)

    def capture(self):
        return self.tmux("capture-pane", "-t", "vnl", "-e", "-N", "-p")

    def text(self):
        return self.tmux("capture-pane", "-t", "vnl", "-p")

    def send(self, *keys):
        self.tmux("send-keys", "-t", "vnl", *keys)

    def wait_for(self, predicate, timeout=60.0, what="the screen"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.01)
        try:
            shown = self.text()
        except subprocess.CalledProcessError:
            shown = "(the tmux session has ended)"
        raise AssertionError(f"timed out waiting for {what}; the pane shows:\n{shown}")

    def wait_for_exit(self, timeout=120.0):
        self.wait_for(lambda: (self.out / "rc").exists(), timeout, "the program to end")
        return int((self.out / "rc").read_text())

    def pid(self):
        # The shell creates the file before it writes the number into it.
        self.wait_for(lambda: (self.out / "pid").exists() and (self.out / "pid").read_text().strip(), 30,
                      "the program to start")
        return int((self.out / "pid").read_text())

    def dump(self):
        return Screen((self.out / "dump").read_bytes())

    def terminal_modes(self):
        return (self.out / "stty").read_text().split()

    def cursor(self):
        x, y, shown = self.tmux("display-message", "-p", "-t", "vnl", "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x), int(y), shown == "1"


@unittest.skipUnless(TMUX, "tmux is not installed")
class TerminalTestCase(ScratchTestCase):
    def pane(self, *args, env=None):
        pane = Pane(self.dir, list(args), env)
        self.addCleanup(pane.close)
        return pane

    def assert_terminal_given_back(self, pane):
        modes = pane.terminal_modes()
        self.assertIn("icanon", modes)
        self.assertIn("echo", modes)
        self.assertIn("isig", modes)
        self.assertTrue(pane.cursor()[2], "the cursor is shown again")

    def assert_pane_shows_video_memory(self, pane, truecolour=False):
        shown = parse_capture(pane.capture())
        screen = pane.dump()
        self.assertEqual(screen.rows, ROWS)
        for row in range(1, ROWS + 1):
            expected = [expected_cell(screen.char(c, row), screen.attr(c, row), truecolour)
                        for c in range(1, COLUMNS + 1)]
            self.assertEqual(shown[row - 1], expected, f"row {row}")


class PictureInTheTerminal(TerminalTestCase):
    def test_help_screen_matches_video_memory_cell_for_cell_and_stays_after_exit(self):
        pane = self.pane("/?")
        self.assertEqual(pane.wait_for_exit(), 1)
        self.assertIn("Command Line Help", pane.text())
        self.assert_pane_shows_video_memory(pane)
        self.assert_terminal_given_back(pane)

    def test_truecolour_terminal_gets_the_vga_palette(self):
        pane = self.pane("/?", env={"COLORTERM": "truecolor"})
        self.assertEqual(pane.wait_for_exit(), 1)
        self.assert_pane_shows_video_memory(pane, truecolour=True)

    def test_cursor_stays_where_the_program_left_it(self):
        pane = self.pane("/?")
        pane.wait_for_exit()
        x, y, shown = pane.cursor()
        self.assertTrue(shown)
        # The help screen ends with the cursor below its last text, at the left.
        last_text_row = max(r for r in range(1, ROWS + 1) if pane.dump().text(r).strip())
        self.assertEqual(x, 0)
        self.assertGreater(y + 1, last_text_row - 1)


class KeysDuringTheBatch(TerminalTestCase):
    """The batch looks at the keyboard after each archive. The run is held (SIGSTOP) once
    the batch has begun, the keys are typed, and it goes on (SIGCONT)."""

    ARCHIVES = 20000

    @classmethod
    def setUpClass(cls):
        cls.archives = Path(tempfile.mkdtemp(prefix="vnl-e2e-batch-"))
        data = (CORPUS / "python-deflate.zip").read_bytes()
        for i in range(cls.ARCHIVES):
            (cls.archives / f"a{i:05}.zip").write_bytes(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.archives, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.write("LOGO", "Stamped by the terminal test.\r\n")

    def run_held(self, while_held):
        """Run the batch, hold it, do while_held(pane, pid), let it go on; the exit code."""
        pane = self.pane(str(self.archives / "*.ZIP"))
        pid = pane.pid()
        pane.wait_for(lambda: "Commenting File" in pane.text().split("\n")[ROWS - 1], 60, "the batch")
        os.kill(pid, signal.SIGSTOP)
        try:
            if (pane.out / "rc").exists():
                self.skipTest("the batch ended before it could be held")
            while_held(pane, pid)
            time.sleep(0.2)
        finally:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:  # it was ended while held
                pass
        return pane, pane.wait_for_exit()

    def run_with_keys(self, *keys):
        return self.run_held(lambda pane, pid: pane.send(*keys))

    def processed(self, pane):
        match = re.search(r"(\d+) Files were processed", pane.dump().text(3))
        self.assertIsNotNone(match, pane.text())
        return int(match.group(1))

    def test_escape_is_esc_and_stops_the_batch(self):
        pane, code = self.run_with_keys("Escape")
        self.assertEqual(code, 0)
        self.assertLess(self.processed(pane), self.ARCHIVES)
        self.assert_pane_shows_video_memory(pane)
        self.assert_terminal_given_back(pane)

    def test_up_is_one_extended_key_and_does_not_stop_the_batch(self):
        pane, code = self.run_with_keys("Up")
        self.assertEqual(code, 0)
        self.assertEqual(self.processed(pane), self.ARCHIVES)

    def test_ctrl_c_ends_the_run_with_caret_c_and_255(self):
        pane, code = self.run_with_keys("C-c")
        self.assertEqual(code, 255)
        self.assertIn("^C", pane.text())
        self.assert_pane_shows_video_memory(pane)
        self.assert_terminal_given_back(pane)

    def test_terminate_and_hangup_signals_are_ctrl_break_too(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                pane, code = self.run_held(lambda pane, pid: os.kill(pid, number))
                self.assertEqual(code, 255)
                self.assertIn("^C", pane.text())
                self.assert_terminal_given_back(pane)

    def test_a_crash_gives_the_terminal_back_and_leaves_the_dump(self):
        pane, code = self.run_held(lambda pane, pid: os.kill(pid, signal.SIGABRT))
        self.assertEqual(code, -signal.SIGABRT)
        self.assert_terminal_given_back(pane)
        self.assertEqual(pane.dump().rows, ROWS)


if __name__ == "__main__":
    unittest.main()
