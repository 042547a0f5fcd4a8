"""VNL in a real terminal: tmux at 80 x 25 runs the built program; what tmux shows must be
what video memory holds, cell for cell in glyph and colour; keys typed reach the program;
the terminal is given back as it was."""
import fcntl
import itertools
import json
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

from vnlrun import BINARY, CORPUS, CP437, COLUMNS, ScratchTestCase, Screen

ROWS = 25
TMUX = shutil.which("tmux")
_sockets = itertools.count()

# Runs the program as the pane's command, with Ctrl-C meant for it alone; afterwards
# records its exit code and the terminal's modes, and leaves the picture standing. Options
# (options.json): text shown before the program starts ("before"), a wait before it starts
# while keys are typed ahead ("wait_for_go": "waiting" is written, then the file "go" is
# awaited), standard input from /dev/null ("stdin_null"), and a prompt written after it
# ended, where a shell's would begin ("prompt").
LAUNCHER = r'''
import json, os, signal, subprocess, sys, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
out = sys.argv[1]
options = json.load(open(os.path.join(out, "options.json")))
sys.stdout.write(options.get("before", ""))
sys.stdout.flush()
if options.get("wait_for_go"):
    open(os.path.join(out, "waiting"), "w").close()
    while not os.path.exists(os.path.join(out, "go")):
        time.sleep(0.01)
stdin = subprocess.DEVNULL if options.get("stdin_null") else None
child = subprocess.Popen(sys.argv[2:], stdin=stdin, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
open(os.path.join(out, "pid"), "w").write(str(child.pid))
code = child.wait()
with open(os.path.join(out, "stty"), "w") as modes:
    subprocess.run(["stty", "-a"], stdout=modes)
sys.stdout.write(options.get("prompt", ""))
sys.stdout.flush()
with open(os.path.join(out, "rc.part"), "w") as rc:
    rc.write(str(code))
os.rename(os.path.join(out, "rc.part"), os.path.join(out, "rc"))  # never seen empty
time.sleep(600)
'''

PROMPT = "PROMPT>"  # what the launcher writes where a shell would begin its prompt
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
    """One tmux server of our own, 80 x 25 unless told, running vnl through the launcher.
    An env value of None removes the variable."""

    def __init__(self, workdir: Path, args, env=None, size=(COLUMNS, ROWS), **options):
        self.out = Path(tempfile.mkdtemp(prefix="vnl-tmux-"))
        self.socket = f"vnl-e2e-{os.getpid()}-{next(_sockets)}"
        launcher = self.out / "launcher.py"
        launcher.write_text(LAUNCHER)
        (self.out / "options.json").write_text(json.dumps(options))
        environment = {"VNL_HOME": str(workdir), "VNL_DRIVE_C": str(workdir), "VNL_SCREEN_DUMP": str(self.out / "dump")}
        environment.update(env or {})
        command = ["env", "-u", "VNL_ROWS", "-u", "COLORTERM", "-C", str(workdir)]
        command += [f"-u{k}" for k, v in environment.items() if v is None]
        command += [f"{k}={v}" for k, v in environment.items() if v is not None]
        command += [sys.executable, str(launcher), str(self.out), BINARY, *args]
        self.tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-s", "vnl", shlex.join(command))

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *args], check=True,
                              capture_output=True, text=True).stdout

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.out, ignore_errors=True)

    def capture(self, scrolled=0):
        """The screen with colours; scrolled: that many rows from the scrollback's end on top."""
        return self.tmux("capture-pane", "-t", "vnl", "-e", "-N", "-p", "-S", str(-scrolled), "-E",
                         str(ROWS - 1 - scrolled))

    def text(self):
        return self.tmux("capture-pane", "-t", "vnl", "-p")

    def joined_rows(self):
        """The rows as a later widening of the window would join them (wrapped rows as one),
        trailing blanks removed."""
        return [row.rstrip() for row in self.tmux("capture-pane", "-t", "vnl", "-p", "-J").split("\n")[:-1]]

    def scrollback(self):
        return self.tmux("capture-pane", "-t", "vnl", "-p", "-J", "-S", "-", "-E", "-1")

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


class Replay(Pane):
    """Bytes a terminal was sent, shown by tmux at 80 x 25, beside the run's screen dump."""

    def __init__(self, sent: bytes, dump: bytes):
        self.out = Path(tempfile.mkdtemp(prefix="vnl-replay-"))
        self.socket = f"vnl-e2e-{os.getpid()}-{next(_sockets)}"
        (self.out / "sent").write_bytes(sent)
        (self.out / "dump").write_bytes(dump)
        command = f"stty raw -echo; cat {shlex.quote(str(self.out / 'sent'))}; touch {shlex.quote(str(self.out / 'rc'))}; sleep 600"
        self.tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "vnl", command)
        self.wait_for(lambda: (self.out / "rc").exists(), 30, "the replay")


class SlowPty:
    """vnl on a pseudo-terminal of 80 x 25 whose reader takes at most bytes_per_second
    (0: nothing) while vnl runs, and all that is left once it has ended. Older output may
    wait unread in the terminal's queue when vnl starts: that many bytes, or as much as the
    queue holds (queued=None)."""

    def __init__(self, args, cwd: Path, bytes_per_second: int, queued=0):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        os.set_blocking(slave, False)
        line = b"older output, not yet read " * 2 + b"\r\n"
        while queued is None or queued > 0:
            try:
                written = os.write(slave, line if queued is None else line[:queued])
            except BlockingIOError:
                break
            queued = None if queued is None else queued - written
        os.set_blocking(slave, True)
        self.dump = cwd / "vnl.dump"
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_") and k != "COLORTERM"}
        env.update(TERM="xterm", VNL_HOME=str(cwd), VNL_DRIVE_C=str(cwd), VNL_SCREEN_DUMP=str(self.dump))

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([BINARY, *args], cwd=cwd, env=env, stdin=slave, stdout=slave,
                                     stderr=subprocess.DEVNULL, preexec_fn=own_terminal)
        os.close(slave)
        self.rate = bytes_per_second
        self.sent = bytearray()

    def read_for(self, seconds):
        """Read at the reader's pace for a while (or until vnl has ended)."""
        until = time.monotonic() + seconds
        while time.monotonic() < until and self.proc.poll() is None:
            time.sleep(0.05)
            if self.rate:
                self._take(max(1, self.rate // 20))

    def _take(self, limit):
        ready, _, _ = select.select([self.master], [], [], 0)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, limit)
        except OSError:  # EIO: vnl has ended and the terminal is closed
            return False
        self.sent += chunk
        return bool(chunk)

    def finish(self, timeout=60):
        """Read at the pace until vnl ends, then the rest at once; the exit code, or None
        when vnl did not end in time."""
        self.read_for(timeout)
        code = self.proc.poll()
        if code is None:
            self.proc.kill()
        self.proc.wait()
        while self._take(65536):
            pass
        os.close(self.master)
        return code


@unittest.skipUnless(TMUX, "tmux is not installed")
class TerminalTestCase(ScratchTestCase):
    def pane(self, *args, env=None, **options):
        pane = Pane(self.dir, list(args), env, **options)
        self.addCleanup(pane.close)
        return pane

    def assert_terminal_given_back(self, pane):
        modes = pane.terminal_modes()
        self.assertIn("icanon", modes)
        self.assertIn("echo", modes)
        self.assertIn("isig", modes)
        self.assertTrue(pane.cursor()[2], "the cursor is shown again")

    def assert_picture_then_prompt(self, pane):
        """The rows joined as a widened window would join them are the picture's rows, and
        the prompt begins a line of its own below them (on a blank picture row, or after the
        terminal scrolled); nothing else is on the screen."""
        rows = pane.joined_rows()
        screen = pane.dump()
        picture = [screen.text(row).rstrip() for row in range(1, screen.rows + 1)]
        self.assertIn(PROMPT, rows, "\n".join(rows))
        at = rows.index(PROMPT)
        scrolled = 0 if rows[:at] == picture[:at] else 1
        self.assertEqual(rows[:at], picture[scrolled:scrolled + at])
        self.assertTrue(at + scrolled >= len(picture) or picture[at + scrolled] == "", "the prompt covers no text")
        self.assertEqual(rows[at + 1:], [""] * (len(rows) - at - 1))

    def assert_pane_shows_video_memory(self, pane, truecolour=False):
        screen = pane.dump()
        # The line end after the last frame scrolls the picture up when the cursor was on
        # its bottom row: its top row is then the scrollback's last.
        scrolled = 0 if pane.text().split("\n")[0].rstrip() == screen.text(1).rstrip() else 1
        shown = parse_capture(pane.capture(scrolled))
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


class TheTerminalAroundThePicture(TerminalTestCase):
    """What the terminal showed before the run goes to its scrollback; beside, below and
    after the picture nothing is left but the prompt on a clean line."""

    OLD = "".join(f"old line {n:02} " + "=" * 120 + "\n" for n in range(1, 61)) + "a half line"

    def setUp(self):
        super().setUp()
        self.write("LOGO", "Stamped by the terminal test.\r\n")
        for n in range(30):  # more than a 25-row panel holds
            self.corpus("python-deflate.zip", f"a{n:02}.zip")

    def test_old_text_scrolls_out_and_no_old_text_or_wrap_mark_stays(self):
        for size, rows in (((120, 40), None), ((80, 50), "25"), ((80, 25), None)):
            with self.subTest(size=size, rows=rows):
                pane = self.pane("*.ZIP", env={"VNL_ROWS": rows} if rows else None, size=size, before=self.OLD,
                                 prompt=PROMPT)
                self.assertEqual(pane.wait_for_exit(), 0)
                self.assertEqual(pane.dump().rows, int(rows or size[1]))
                self.assert_picture_then_prompt(pane)
                history = pane.scrollback()
                self.assertIn("old line 60 " + "=" * 120, history)
                self.assertIn("a half line", history)


class TermThatCannotDraw(TerminalTestCase):
    """TERM=dumb, or no TERM at all: no escape sequences, the screen as text at the end."""

    def test_the_help_screen_comes_as_plain_text(self):
        for term in ("dumb", None):
            with self.subTest(term=term):
                pane = self.pane("/?", env={"TERM": term})
                self.assertEqual(pane.wait_for_exit(), 1)
                self.assertNotIn("\x1b[", pane.capture())  # no colour anywhere
                screen = pane.dump()
                text = [screen.text(row).rstrip() for row in range(1, screen.rows + 1)]
                while text and not text[-1]:
                    text.pop()
                self.assertEqual(pane.text().rstrip("\n").split("\n")[:len(text)], text)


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

    def run_held(self, while_held, **options):
        """Run the batch, hold it, do while_held(pane, pid), let it go on; the exit code."""
        pane = self.pane(str(self.archives / "*.ZIP"), **options)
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

    def run_with_keys(self, *keys, **options):
        return self.run_held(lambda pane, pid: pane.send(*keys), **options)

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

    def test_after_ctrl_c_the_prompt_starts_a_line_of_its_own(self):
        pane, code = self.run_with_keys("C-c", prompt=PROMPT)
        self.assertEqual(code, 255)
        self.assert_picture_then_prompt(pane)

    def test_the_rest_of_an_escape_sequence_may_come_late(self):
        def split_up(pane, pid):
            pane.send("-H", "1b", "5b")  # ESC [ while the batch is held
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.1)  # read long before the 'A' comes
            pane.send("A")

        pane, code = self.run_held(split_up)
        self.assertEqual(code, 0)
        self.assertEqual(self.processed(pane), self.ARCHIVES, "Up is no ESC")

    def test_typing_is_not_echoed_onto_the_picture_when_keys_come_from_elsewhere(self):
        seen = []

        def type_while_held(pane, pid):
            pane.send("-l", "typed")
            time.sleep(0.3)
            seen.append(pane.text())

        pane, code = self.run_held(type_while_held, stdin_null=True)
        self.assertEqual(code, 0)
        self.assertNotIn("typed", seen[0])
        self.assert_pane_shows_video_memory(pane)
        self.assert_terminal_given_back(pane)

    def test_an_escape_typed_before_the_start_stops_after_the_first_archive(self):
        # Few enough archives that the start is over well within 30 ms, and enough that
        # 30 ms of the batch are hundreds of them.
        data = (CORPUS / "python-deflate.zip").read_bytes()
        for i in range(2000):
            self.write(f"b{i:04}.zip", data)
        pane = self.pane("*.ZIP", wait_for_go=True)
        pane.wait_for(lambda: (pane.out / "waiting").exists(), 30, "the launcher")
        pane.send("Escape")
        time.sleep(0.3)
        (pane.out / "go").touch()
        self.assertEqual(pane.wait_for_exit(), 0)
        self.assertEqual(self.processed(pane), 1)

    def test_after_a_resize_the_whole_terminal_is_redrawn_clean(self):
        def resize_and_scribble(pane, pid):
            pane.tmux("resize-window", "-t", "vnl", "-x", "120", "-y", "30")
            # Text behind the program's back, long enough to wrap, where no picture row is.
            tty = pane.tmux("display-message", "-p", "-t", "vnl", "#{pane_tty}").strip()
            with open(tty, "w") as terminal:
                terminal.write("\x1b[27;1H" + "scribble " * 30 + "\x1b[5;81H" + "beside")
            time.sleep(0.2)

        pane, code = self.run_held(resize_and_scribble, prompt=PROMPT)
        self.assertEqual(code, 0)
        self.assert_picture_then_prompt(pane)

    def test_ctrl_c_with_a_slow_reader_leaves_the_final_picture_whole(self):
        # Unread older output fills what the reader buffers, so vnl's first frames wait in
        # the terminal's own queue, which Ctrl-C would empty.
        run = SlowPty([str(self.archives / "*.ZIP")], self.dir, bytes_per_second=4000, queued=6000)
        self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
        run.read_for(0.2)
        # Ctrl-C, with frames still queued for the reader. Not while the run is held: going
        # on after a stop redraws everything, which would hide what a flush threw away.
        os.write(run.master, b"\x03")
        code = run.finish()
        if code == 0:
            self.skipTest("the batch ended before Ctrl-C came")
        self.assertEqual(code, 255)
        replay = Replay(bytes(run.sent), run.dump.read_bytes())
        self.addCleanup(replay.close)
        self.assert_pane_shows_video_memory(replay)

    def test_terminate_ends_the_run_while_the_terminal_does_not_read(self):
        run = SlowPty([str(self.archives / "*.ZIP")], self.dir, bytes_per_second=0, queued=None)
        self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
        time.sleep(0.2)
        run.proc.send_signal(signal.SIGTERM)
        # 255, or 0 when the batch, never held up by the terminal, was over before SIGTERM.
        self.assertIn(run.finish(timeout=60), (0, 255))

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
