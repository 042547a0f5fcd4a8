"""A run that ends in a runtime error, as its user meets it: the report appended to
PELLIMOR.ERR in the current directory, the framed message on a cleared screen, the error
number as exit code; and the one-line message when the report cannot be created."""
import re
import shutil
import struct
import subprocess
import time
import unittest
from pathlib import Path

from heap_fault import exhausting_prefix, wide_directory_archive
from vnlrun import BINARY, ScratchTestCase, run_vnl

COMMENT = b"\r\n  Stamped by the test board\r\n  Call again!\r\n"
REPORT = "PELLIMOR.ERR"
SHADE = "\u2592"  # code page 437 B1h
EDGE = SHADE * 5
FRAME_WIDTH = 60
NOBODY = 65534
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]  # tm_wday order
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]
HEAP_TEXT = "FATAL ERROR: Heap overflow"
SUPPORT_LINE = re.compile(r"Runtime error (\d{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\.")


def report_moment(moment: time.struct_time) -> str:
    """The report's third line for a moment: the date in words and the 12-hour clock."""
    hour = moment.tm_hour
    if hour >= 12:
        clock, suffix = f"{hour - 12 if hour > 12 else 12:2d}", " p.m."
    else:
        clock, suffix = ("12" if hour == 0 else str(hour)), " a.m."
    date = f"{DAYS[moment.tm_wday]} {MONTHS[moment.tm_mon - 1]} {moment.tm_mday}, {moment.tm_year}"
    return f"{date} at {clock}:{moment.tm_min:02d}:{moment.tm_sec:02d}{suffix}  Please report the following:"


def frame_rows(number: int, location: str, text: str) -> list:
    """The five rows of the framed message, the first only a beep."""
    inner = f"      Runtime error {number:3d} at location {location}     "
    return ["", SHADE * FRAME_WIDTH, EDGE + inner + EDGE, EDGE + "      " + text.ljust(FRAME_WIDTH - 16) + EDGE,
            SHADE * FRAME_WIDTH]


def cut_central_directory_short(path: Path):
    """Drop the last central header: the end record still counts it, so the walk finds the
    end record where that header should be, and the archive is a failed one."""
    data = bytearray(path.read_bytes())
    end = data.rfind(b"PK\x05\x06")
    size, offset = struct.unpack_from("<II", data, end + 12)
    last = data.rfind(b"PK\x01\x02", offset, end)
    struct.pack_into("<I", data, end + 12, size - (end - last))
    path.write_bytes(bytes(data[:last] + data[end:]))


class RuntimeErrorTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")

    def failing_run(self, *args, **kwargs):
        """A run in Latest mode whose heap gives out at an archive with a wide directory."""
        wide_directory_archive(self.dir / "A.ZIP")
        prefix = exhausting_prefix(self, self.dir, ["/L", *args], **kwargs)
        before = time.time()
        run = self.vnl("/L", *args, prefix=prefix, **kwargs)
        after = time.time()
        moments = {report_moment(time.localtime(second)) for second in range(int(before), int(after) + 1)}
        return run, moments

    def report_lines(self) -> list:
        data = (self.dir / REPORT).read_bytes()
        self.assertTrue(data.endswith(b"\r\n"))
        lines = data.split(b"\r\n")[:-1]
        self.assertNotIn(b"\n", b"".join(lines), "every line ends in CR LF")
        return [line.decode("latin-1") for line in lines]

    def assertReport(self, lines, number: int, text: str, moments: set) -> str:
        """Nine lines of one report; gives the location it names."""
        self.assertEqual(len(lines), 9, lines)
        self.assertEqual(lines[0], "")
        self.assertEqual(lines[1], Path(BINARY).name + " encountered an error on")
        self.assertIn(lines[2], moments)
        self.assertEqual(lines[3], "=" * 56)
        self.assertEqual(lines[4], "")
        found = re.fullmatch(r" {11}Runtime error " + f"{number:3d}" + r" at location ([0-9A-F]{4}:[0-9A-F]{4})",
                             lines[5])
        self.assertIsNotNone(found, lines[5])
        self.assertEqual(lines[6], " " * 11 + text)
        self.assertEqual(lines[7], "")
        self.assertEqual(lines[8], "-" * 56)
        return found.group(1)

    def assertFramed(self, screen, number: int, location: str, text: str):
        """The frame from the top-left corner of an otherwise empty screen."""
        rows = frame_rows(number, location, text)
        for row in range(1, screen.rows + 1):
            with self.subTest(row=row):
                self.assertEqual(screen.text(row).rstrip(), rows[row - 1] if row <= len(rows) else "")

    def assertNoFrame(self, run):
        self.assertIsNone(run.screen.find(SHADE * FRAME_WIDTH))
        self.assertNotIn("Runtime error", run.text)


class ReportTest(RuntimeErrorTestCase):
    def test_an_exhausted_heap_ends_the_run_with_runtime_error_203(self):
        untouched = self.corpus("infozip-deflate.zip", "B.ZIP").read_bytes()
        run, moments = self.failing_run()

        self.assertEqual(run.code, 203, run.text)
        location = self.assertReport(self.report_lines(), 203, HEAP_TEXT, moments)
        self.assertFramed(run.screen, 203, location, HEAP_TEXT)
        self.assertIsNone(SUPPORT_LINE.search(run.text), "the report replaces the run-time's own line")
        self.assertEqual((self.dir / "B.ZIP").read_bytes(), untouched, "the batch ends at the failure")

    def test_a_cut_short_central_directory_is_a_failed_archive_and_the_batch_goes_on(self):
        cut = self.corpus("infozip-store.zip", "A.ZIP")
        cut_central_directory_short(cut)
        damaged = cut.read_bytes()
        self.corpus("infozip-deflate.zip", "B.ZIP")
        run = self.vnl("/L")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(cut.read_bytes(), damaged)
        self.assertFalse((self.dir / REPORT).exists())
        self.assertIn(b"Stamped by the test board", (self.dir / "B.ZIP").read_bytes())
        self.assertIn("1 error detected.", run.text)

    def test_a_second_failure_appends_a_second_report(self):
        self.write(REPORT, b"from an earlier day\r\n")
        first, moments = self.failing_run()
        second, later = self.failing_run()
        self.assertEqual((first.code, second.code), (203, 203))
        lines = self.report_lines()
        self.assertEqual(len(lines), 19)
        self.assertEqual(lines[0], "from an earlier day")
        one = self.assertReport(lines[1:10], 203, HEAP_TEXT, moments)
        two = self.assertReport(lines[10:], 203, HEAP_TEXT, later)
        self.assertEqual(one, two, "the same failure at the same place")

    def test_ordinary_ends_leave_no_report_and_no_frame(self):
        self.corpus("infozip-store.zip", "GOOD.ZIP")
        cases = [("completed run", ["GOOD.ZIP"], 0), ("help screen", ["/?"], 1),
                 ("no archive matches", ["NONE*.ZIP"], 1)]
        for name, args, code in cases:
            with self.subTest(name):
                run = self.vnl(*args)
                self.assertEqual(run.code, code, run.text)
                self.assertFalse((self.dir / REPORT).exists())
                self.assertNoFrame(run)
        self.write(REPORT, b"kept\r\n")
        self.assertEqual(self.vnl("GOOD.ZIP").code, 0)
        self.assertEqual((self.dir / REPORT).read_bytes(), b"kept\r\n")


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TerminalTest(RuntimeErrorTestCase):
    def test_a_real_terminal_shows_the_frame_and_gets_its_modes_back(self):
        wide_directory_archive(self.dir / "A.ZIP")
        limited = " ".join(exhausting_prefix(self, self.dir, ["/L"]))
        code, shown = self.in_tmux(f"stty -g > modes.before && env -u VNL_ROWS -u VNL_SCREEN_DUMP "
                                   f"VNL_HOME='{self.dir}' TERM=xterm-256color {limited} '{BINARY}' /L; "
                                   f"code=$?; stty -g > modes.after; exit $code")
        self.assertEqual(code, 203)
        location = re.search(r"at location ([0-9A-F]{4}:[0-9A-F]{4})", shown[2]).group(1)
        self.assertEqual([line.rstrip() for line in shown[:5]], frame_rows(203, location, HEAP_TEXT))
        self.assertEqual((self.dir / "modes.after").read_text(), (self.dir / "modes.before").read_text())


class UncreatableReportTest(RuntimeErrorTestCase):
    """The report cannot be created in the current directory: the run-time's own line, with
    that failure's number as exit code, in place of the report and the frame."""

    def setUp(self):
        super().setUp()
        self.dir.chmod(0o755)
        self.here = self.dir / "here"  # the current directory, where nothing can be created
        self.work = self.dir / "work"  # the archive, the comment and the log
        self.here.mkdir()
        self.work.mkdir()
        shutil.copyfile(self.dir / "COMMENT.TXT", self.work / "COMMENT.TXT")
        wide_directory_archive(self.work / "A.ZIP")
        (self.here / "VNL.CFG").write_bytes(f"COMMENTFILE={self.work / 'COMMENT.TXT'}\r\n".encode())

    def run_here(self, prefix):
        args = [str(self.work / "*.ZIP"), "/L"]
        env = {"VNL_HOME": str(self.work)}
        limited = exhausting_prefix(self, self.here, args, files=self.work, env=env, prefix=prefix)
        return run_vnl(args, self.here, env=env, prefix=limited)

    def assertSupportLine(self, run, number: int):
        self.assertEqual(run.code, number, run.text)
        self.assertFalse((self.here / REPORT).exists())
        # what the run showed before it stays in the text, the line comes last
        written = [line for line in run.text.splitlines() if line.strip()]
        found = SUPPORT_LINE.fullmatch(written[-1].rstrip() if written else "")
        self.assertIsNotNone(found, run.text)
        self.assertEqual(int(found.group(1)), number)
        self.assertNotIn(SHADE * FRAME_WIDTH, run.text)

    def test_a_read_only_file_system_is_error_150(self):
        if shutil.which("unshare") is None:
            self.skipTest("unshare is not installed")
        remount = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && cd "$0" && exec "$@"'
        probe = subprocess.run(["unshare", "-m", "sh", "-c", remount, str(self.here), "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: " + probe.stderr.decode(errors="replace"))
        run = self.run_here(["unshare", "-m", "sh", "-c", remount, str(self.here)])
        self.assertSupportLine(run, 150)

    def test_a_directory_the_user_may_not_write_is_error_5(self):
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        for path in [self.work, *self.work.iterdir()]:
            try:
                shutil.chown(path, NOBODY, NOBODY)
            except PermissionError:
                self.skipTest("cannot give files to another user here")
        unprivileged = ["sh", "-c", 'chown 65534 "$VNL_SCREEN_DUMP" && exec setpriv --reuid=65534 '
                        '--regid=65534 --clear-groups "$@"', "sh"]
        run = self.run_here(unprivileged)
        self.assertSupportLine(run, 5)


if __name__ == "__main__":
    unittest.main()
