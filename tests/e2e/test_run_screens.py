"""The run as its user sees it: banner, status row, result lines and their colours, scrolling,
summary, error log, help screen, settings from switches, configuration and /CmdLine files,
the nothing-to-do messages, keys during the batch, and the picture in a real terminal."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from vnlrun import BINARY, CORPUS, ScratchTestCase, Screen, cp437, run_vnl

COMMENT = b"Visit the board!\r\n"
NOT_AN_ARCHIVE = b"no archive in here, just text" * 4
MARCH_7TH_1994_1405 = time.mktime((1994, 3, 7, 14, 5, 0, 0, 0, -1))
MARCH_7TH_1994_TEXT = "03/07/94  02:05 pm"
EMPTY_DATE_TEXT = "  /  /    12:00 am"  # the member date of an archive that failed

WHITE, LIGHT_GREEN, LIGHT_RED, LIGHT_GREY, YELLOW = 0x0F, 0x0A, 0x0C, 0x07, 0x0E
BANNER = 0x50  # background of the banner box
MANIFEST = json.loads((CORPUS / "manifest.json").read_text())


def dos_date_text(packed: int) -> str:
    date, tm = packed >> 16, packed & 0xFFFF
    hour = tm >> 11
    return "%02d/%02d/%02d  %02d:%02d %s" % ((date >> 5) & 15, date & 31, (1980 + (date >> 9)) % 100,
                                             hour % 12 or 12, (tm >> 5) & 63, "pm" if hour >= 12 else "am")


class RunScreensCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")
        self.write("LOGO", COMMENT)  # C:\LOGO, for runs without a configured comment file

    def vnl(self, *args, env=None, **kwargs):
        return super().vnl(*args, env={"VNL_DRIVE_C": str(self.dir), **(env or {})}, **kwargs)

    def failing(self, *names):
        """Files the rewrite refuses, dated 7 March 1994 14:05."""
        for name in names:
            path = self.write(name, NOT_AN_ARCHIVE)
            os.utime(path, (MARCH_7TH_1994_1405, MARCH_7TH_1994_1405))

    def archive(self, corpus_name, as_name):
        path = self.corpus(corpus_name, as_name)
        os.utime(path, (MARCH_7TH_1994_1405, MARCH_7TH_1994_1405))
        return path

    def assertSegments(self, screen, row, segments):
        """(column, text, attribute) pieces of a row."""
        for column, text, attribute in segments:
            self.assertEqual(screen.text(row)[column - 1:column - 1 + len(text)], text, (row, column))
            self.assertEqual(screen.attrs(column, row, len(text)), [attribute] * len(text), (row, text))

    def panel_names(self, screen, first=5, last=None):
        last = last or screen.rows - 1
        """The names of the result lines shown, from the top."""
        rows = [screen.text(row) for row in range(first, last + 1)]
        return [text[:13].rstrip("-") for text in rows if text.strip() and not text.startswith(" ")]

    def vnl_with_keys(self, keys: bytes, *args):
        """A run whose keys wait in a pipe before it starts, as with printf ... | vnl."""
        read_end, write_end = os.pipe()
        os.write(write_end, keys)
        os.close(write_end)
        saved = os.dup(0)
        os.dup2(read_end, 0)  # the run inherits standard input when given none
        try:
            return self.vnl(*args, stdin=None)
        finally:
            os.dup2(saved, 0)
            os.close(saved)
            os.close(read_end)


class BannerAndSummaryTest(RunScreensCase):
    def test_a_completed_run_leaves_the_banner_run_time_count_and_done(self):
        self.failing("A.ZIP", "B.ZIP", "C.ZIP")
        run = self.vnl()
        self.assertEqual(run.code, 0, run.text)
        s = run.screen
        self.assertEqual(s.text(1), "╒" + "═" * 78 + "╕")
        self.assertEqual(s.text(4), "╘" + "═" * 78 + "╛")
        self.assertEqual(s.attrs(1, 1, 80), [0x51] * 80)
        self.assertSegments(s, 2, [(1, "│", 0x51), (17, "Varnelle", 0x5F), (54, "VNL.EXE v1.0", 0x5E), (80, "│", 0x51)])
        self.assertRegex(s.text(3), r"^│ Run Time: \d\d:\d\d\.\d\d")
        self.assertSegments(s, 3, [(3, "Run Time: ", 0x5C), (13, "00:0", 0x5E), (29, "3 Files were processed", BANNER),
                                   (74, "Done!", 0x5A)])
        self.assertEqual(s.text(s.rows), " " * 80)
        self.assertEqual(s.attrs(1, s.rows, 80), [LIGHT_GREY] * 80)
        self.assertEqual(s.text(8).rstrip(), "               3 errors detected.  See %s/VNL.LOG" % self.dir)
        # The headless text is the same picture.
        self.assertIn("3 Files were processed", run.text.splitlines()[2])

    def test_the_summary_counts_errors_in_singular_or_plural(self):
        for failures, summary in [(0, "               0 errors detected."),
                                  (1, "               1 error detected.  See {home}/VNL.LOG"),
                                  (2, "               2 errors detected.  See {home}/VNL.LOG")]:
            with self.subTest(failures=failures):
                home = Path(tempfile.mkdtemp(prefix="v"))  # short: the summary names it
                self.addCleanup(shutil.rmtree, home, True)
                (home / "LOGO").write_bytes(COMMENT)
                for i in range(2):
                    if i < failures:
                        (home / f"F{i}.ZIP").write_bytes(NOT_AN_ARCHIVE)
                    else:
                        shutil.copyfile(CORPUS / "infozip-store.zip", home / f"G{i}.ZIP")
                run = run_vnl(["/S"], home)
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual(run.screen.text(7).rstrip(), summary.format(home=home))
                self.assertEqual(run.screen.attrs(1, 7, 16), [WHITE] * 16)


class ResultLinesTest(RunScreensCase):
    def test_a_result_line_is_written_in_seven_colour_segments(self):
        self.archive("infozip-deflate.zip", "GOOD.ZIP")
        self.failing("BAD.ZIP")
        run = self.vnl()
        self.assertEqual(run.code, 0, run.text)
        newest = dos_date_text(MANIFEST["infozip-deflate.zip"]["newest_dos"])
        self.assertSegments(run.screen, 5, [(1, "BAD.ZIP------>", WHITE), (15, " Error Commenting! ", LIGHT_RED),
                                            (34, "-----> ", WHITE), (41, MARCH_7TH_1994_TEXT, LIGHT_GREY),
                                            (59, " => ", YELLOW), (63, EMPTY_DATE_TEXT, WHITE)])
        self.assertSegments(run.screen, 6, [(1, "GOOD.ZIP----->", WHITE), (15, " Commented! ", LIGHT_GREEN),
                                            (27, "------------> ", WHITE), (41, MARCH_7TH_1994_TEXT, LIGHT_GREY),
                                            (59, " => ", YELLOW), (63, newest, WHITE)])
        self.assertEqual(len(run.screen.text(6).rstrip()), 80)
        with zipfile.ZipFile(self.dir / "GOOD.ZIP") as z:
            self.assertEqual(z.comment, COMMENT)

    def test_archives_never_opened_for_the_rewrite_still_show_their_date_before(self):
        # The date before comes from the rewrite's own open; these are refused before or at
        # it: read-only, open in another process, a program that is no self-extractor.
        self.archive("infozip-deflate.zip", "A.ZIP").chmod(0o444)
        self.archive("infozip-deflate.zip", "B.ZIP")
        self.failing("C.EXE")
        holder = open(self.dir / "B.ZIP", "rb")
        self.addCleanup(holder.close)
        run = self.vnl("*.*")
        self.assertEqual(run.code, 0, run.text)
        for row, name in [(5, "A.ZIP"), (6, "B.ZIP"), (7, "C.EXE")]:
            with self.subTest(name):
                self.assertSegments(run.screen, row, [(1, name.ljust(13, "-") + ">", WHITE),
                                                      (15, " Error Commenting! ", LIGHT_RED),
                                                      (41, MARCH_7TH_1994_TEXT, LIGHT_GREY)])

    def test_long_and_foreign_names_are_shortened_on_screen_and_whole_in_the_log(self):
        long_name = "quarterly-report-2024.zip"
        foreign = "Müller.zip"
        self.failing(long_name, foreign)
        run = self.vnl("*.zip")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(run.screen.row_bytes(5)[:14], cp437("Müller.zip--->"))
        self.assertEqual(run.screen.text(6)[:14], "quarterly-r~->")
        log = (self.dir / "VNL.LOG").read_bytes()
        self.assertIn(f" - error commenting {self.dir}/{long_name}\r\n".encode(), log)
        self.assertIn(f" - error commenting {self.dir}/{foreign}\r\n".encode(), log)

    def test_the_panel_scrolls_past_its_capacity_and_the_summary_wipes_its_row(self):
        names = [f"A{i}.ZIP" for i in range(1, 10)]
        self.failing(*names)
        run = self.vnl(rows=12)  # Capacity 6: seven panel rows, 5 to 11
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(run.screen.rows, 12)
        self.assertEqual(self.panel_names(run.screen, 5, 10), ["A4.ZIP", "A5.ZIP", "A6.ZIP", "A7.ZIP", "A8.ZIP", "A9.ZIP"])
        self.assertEqual(run.screen.text(11), ("               9 errors detected.  See %s/VNL.LOG" % self.dir).ljust(80))
        self.assertEqual(run.screen.attrs(1, 11, 80), [WHITE] * 80)

    def test_before_the_panel_is_full_nothing_scrolls(self):
        self.failing("A1.ZIP", "A2.ZIP")
        run = self.vnl(rows=12)
        self.assertEqual(self.panel_names(run.screen, 5, 6), ["A1.ZIP", "A2.ZIP"])
        self.assertTrue(run.screen.text(7).startswith("               2 errors detected."))


class LogTest(RunScreensCase):
    LINE = re.compile(rb"\d\d/\d\d/\d\d \d\d:\d\d[ap] - error commenting (.+)\r\n")

    def test_failures_append_dos_lines_across_runs(self):
        (self.dir / "VNL.LOG").write_bytes(b"kept from before\r\n")
        self.failing("ONE.ZIP")
        self.vnl()
        sub = self.dir / "sub"
        sub.mkdir()
        (sub / "two.zip").write_bytes(NOT_AN_ARCHIVE)
        (self.dir / "ONE.ZIP").unlink()
        self.vnl("SUB\\*")
        log = (self.dir / "VNL.LOG").read_bytes()
        self.assertTrue(log.startswith(b"kept from before\r\n"))
        lines = self.LINE.findall(log[len(b"kept from before\r\n"):])
        self.assertEqual(lines, [str(self.dir / "ONE.ZIP").encode(), str(sub / "two.zip").encode()])
        self.assertEqual(len(log), len(b"kept from before\r\n") + sum(35 + len(p) + 2 for p in lines))

    def test_a_log_that_cannot_be_written_loses_only_the_line(self):
        self.failing("BAD.ZIP")
        log = self.write("VNL.LOG", b"old line\r\n")
        log.chmod(0o444)
        run = self.vnl()
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(log.read_bytes(), b"old line\r\n")
        self.assertEqual(run.screen.text(6).rstrip(), "               1 error detected.")  # no file it did not write
        self.assertIn(f"vnl: {log}: the log cannot be written: permission denied\n", run.stderr.decode())


    @unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed")
    def test_a_full_disk_loses_the_log_line_and_the_run_goes_on(self):
        self.failing("BAD.ZIP", "WORSE.ZIP")
        old = b"x" * 4094 + b"\r\n"
        self.write("VNL.LOG", old)
        run = self.vnl(prefix=["prlimit", f"--fsize={len(old)}"])
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual((self.dir / "VNL.LOG").read_bytes(), old)
        self.assertEqual(self.panel_names(run.screen), ["BAD.ZIP", "WORSE.ZIP"])
        self.assertEqual(run.screen.text(7).rstrip(), "               2 errors detected.")
        said = [line for line in run.stderr.decode().splitlines() if "log cannot be written" in line]
        self.assertEqual(said, [f"vnl: {self.dir / 'VNL.LOG'}: the log cannot be written: disk full"], "once a run")


class HelpTest(RunScreensCase):
    def test_help_switches_show_the_usage_and_end_with_one_before_any_configuration(self):
        archive = self.archive("infozip-store.zip", "KEEP.ZIP")
        original = archive.read_bytes()
        config = self.dir / "VNL.CFG"
        for args in (["/?"], ["-h"], ["keep.zip", "/H"], ["/CFG=VNL.CFG", "-?"]):
            with self.subTest(args=args):
                os.utime(config, (1_000_000, 2_000_000))  # a read would move the access time
                run = self.vnl(*args)
                self.assertEqual(run.code, 1)
                s = run.screen
                self.assertSegments(s, 3, [(30, "[ Command Line Help ]", 0x5B)])
                self.assertSegments(s, 6, [(1, "USAGE:  ", WHITE), (9, "VNL [/C /L /O /S /CFG=<filename>", YELLOW)])
                self.assertEqual(s.text(6).rstrip(), "USAGE:  VNL [/C /L /O /S /CFG=<filename>")
                expected = {
                    8: "        /C sets ZIP files to the current date.",
                    9: "        /L sets ZIP files to the date of the latest member file in the ZIP.",
                    10: "        /O keeps the original file date on the ZIP.",
                    11: "        /S strips the comment from a ZIP.",
                    12: "        /CFG=<filename> can be used to point to an alternate configuration",
                    13: "           file.",
                }
                for row, text in expected.items():
                    self.assertEqual(s.text(row).rstrip(), text)
                    self.assertEqual(s.attrs(1, row, 80), [WHITE] * 80)
                for row in (5, 7, 14, s.rows):
                    self.assertEqual(s.text(row), " " * 80)
                self.assertEqual(config.stat().st_atime, 1_000_000)
                self.assertEqual(archive.read_bytes(), original)
                self.assertFalse((self.dir / "VNL.LOG").exists())
        # The method sees a read: a run without help reads the configuration.
        self.vnl()
        self.assertNotEqual(config.stat().st_atime, 1_000_000)


class SettingsTest(RunScreensCase):
    TODAY = re.compile(r"\d\d/\d\d/\d\d  \d\d:\d\d [ap]m")

    def after_text(self, run):
        return run.screen.text(5)[62:80]

    def test_date_policy_from_switches_over_configuration(self):
        cases = [
            ([], "", EMPTY_DATE_TEXT),
            (["/C"], "", "today"),
            (["/O", "/C"], "", "Ok!"),
            (["/C", "/O", "/L"], "", EMPTY_DATE_TEXT),
            (["-c", "-L"], "", EMPTY_DATE_TEXT),
            ([], "ZIPDATE=CUR\r\n", "today"),
            (["/O"], "ZIPDATE=CUR\r\n", "Ok!"),
            ([], "ZIPDATE=ORIGINAL ; keep the dates\r\n", "Ok!"),
            ([], "ZIPDATE=ORI\r\nZIPDATE=latest\r\n", EMPTY_DATE_TEXT),
        ]
        self.failing("A.ZIP")
        for args, config, after in cases:
            with self.subTest(args=args, config=config):
                self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n" + config)
                run = self.vnl(*args)
                self.assertEqual(run.code, 0, run.text)
                shown = self.after_text(run)
                if after == "today":
                    self.assertRegex(shown, self.TODAY)
                    self.assertEqual(shown[:8], time.strftime("%m/%d/%y"))
                else:
                    self.assertEqual(shown.rstrip(), after)

    def test_cfg_switch_names_another_configuration(self):
        self.failing("A.ZIP")
        (self.dir / "my-dir").mkdir()
        self.write("my-dir/alt.cfg", "ZIPDATE=ORI\r\n")
        self.write("OTHER.CFG", "ZIPDATE=CUR\r\n")
        for args, after in [(["/CFG=other.cfg"], "today"), (["-cfg:OTHER.CFG"], "today"),
                            (['/CFG="my-dir\\alt.cfg"'], "Ok!"),
                            (["/CFG=my-dir\\alt.cfg"], EMPTY_DATE_TEXT),  # "-" ends the value: MY, no file
                            (["/CFG=MISSING.CFG"], EMPTY_DATE_TEXT)]:   # no fall-back to VNL.CFG
            with self.subTest(args=args):
                self.write("VNL.CFG", "ZIPDATE=ORI\r\n")
                run = self.vnl(*args)
                shown = self.after_text(run)
                if after == "today":
                    self.assertRegex(shown, self.TODAY)
                else:
                    self.assertEqual(shown.rstrip(), after)

    def test_cmdline_file_adds_switches(self):
        self.failing("A.ZIP")
        self.write("ARGS.TXT", "/O\r\n")
        self.assertEqual(self.after_text(self.vnl("/CmdLine=ARGS.TXT")).rstrip(), "Ok!")
        self.write("ARGS.TXT", "; a line of nothing\n-?\n")
        self.assertEqual(self.vnl("/cmdline:args.txt").code, 1)
        self.assertEqual(self.after_text(self.vnl("/CmdLine=NOSUCH.TXT")), EMPTY_DATE_TEXT)

    def test_strip_mode_from_the_switch_or_the_configuration(self):
        for args, config in [(["/S"], "COMMENTFILE=NOSUCH.TXT\r\n"), ([], "COMMENTFILE=STRIP\r\n"),
                             (["-s"], "")]:
            with self.subTest(args=args, config=config):
                path = self.corpus("infozip-commented.zip", "OLD.ZIP")
                self.write("VNL.CFG", config)
                run = self.vnl(*args)
                self.assertEqual(run.code, 0, run.text)  # no comment file is needed
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(z.comment, b"")
                self.assertEqual(run.screen.text(5)[14:26], " Commented! ")

    def test_a_mask_through_directories_named_like_switches_switches_nothing(self):
        (self.dir / "s").mkdir()
        path = self.corpus("infozip-store.zip", "s/A.ZIP")
        for mask in ("s/*.zip", f"{self.dir}/s/*.zip"):
            with self.subTest(mask=mask):
                run = self.vnl(mask)
                self.assertEqual(run.code, 0, run.text)
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(z.comment, COMMENT)  # stamped, not stripped
        self.assertEqual(self.vnl("s/*.zip", "/S").code, 0)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.comment, b"")

    def test_the_blinking_strip_note_only_for_the_switch(self):
        # With nothing to do the fatal stop keeps the banner, and with it row 3.
        note = [(32, "Stripping . . . ", 0xDC)]
        self.write("VNL.CFG", "COMMENTFILE=STRIP\r\n")
        for args, shown in [(["/S"], True), (["-s"], True), ([], False)]:
            with self.subTest(args=args):
                run = self.vnl(*args)
                self.assertEqual(run.code, 1)
                if shown:
                    self.assertSegments(run.screen, 3, note)
                else:
                    self.assertEqual(run.screen.text(3)[29:49], "■" * 20)

    def test_nothing_to_do_names_the_mask_by_its_shape(self):
        self.failing("A.TXT")
        for args, message in [(["*.a"], "Nothing to do.  Don't see any .A files!"),
                              (["sub\\*.arc"], "Nothing to do.  Don't see any SUB\\*.ARC files!"),
                              (["x.b"], "Nothing to do.  Don't see X.B!")]:
            with self.subTest(args=args):
                run = self.vnl(*args)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.screen.text(6).rstrip(), message)
                self.assertEqual(run.screen.attrs(1, 6, len(message)), [0x8C] * len(message))
                for row in (5, 7, run.screen.rows):
                    self.assertEqual(run.screen.text(row), " " * 80)
                self.assertEqual(run.screen.text(3)[29:49], "■" * 20)  # no archive counted


class KeysTest(RunScreensCase):
    def test_escape_from_a_pipe_stops_after_the_first_archive(self):
        self.failing("A.ZIP", "B.ZIP", "C.ZIP")
        run = self.vnl_with_keys(b"\x1b")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(self.panel_names(run.screen), ["A.ZIP"])
        self.assertTrue(run.screen.text(6).startswith("               1 error detected."))
        self.assertSegments(run.screen, 3, [(3, "Run Time: ", 0x5C), (29, "1 Files were processed", BANNER),
                                            (74, "Done!", 0x5A)])
        self.assertEqual(len(LogTest.LINE.findall((self.dir / "VNL.LOG").read_bytes())), 1)

    def test_a_letter_key_does_nothing_and_an_escape_behind_it_counts_one_archive_later(self):
        self.failing("A.ZIP", "B.ZIP", "C.ZIP")
        run = self.vnl_with_keys(b"q")
        self.assertEqual(self.panel_names(run.screen), ["A.ZIP", "B.ZIP", "C.ZIP"])
        run = self.vnl_with_keys(b"q\x1b")
        self.assertEqual(run.code, 0)
        self.assertEqual(self.panel_names(run.screen), ["A.ZIP", "B.ZIP"])


class StatusRowTest(RunScreensCase):
    """The status row is only seen while the batch runs: a Ctrl-Break keeps it on screen."""

    def interrupted(self, *args):
        names = [f"A{i:04}.ZIP" for i in range(1500)]
        self.failing(*names)
        dump = self.dir / "screen.bin"
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_SCREEN_DUMP=str(dump), VNL_HOME=str(self.dir))
        proc = subprocess.Popen([BINARY, *args], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        log = self.dir / "VNL.LOG"
        deadline = time.time() + 30
        while not log.exists() and time.time() < deadline and proc.poll() is None:
            time.sleep(0.001)
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)
        if proc.returncode == 0:
            self.skipTest("the batch finished before the interrupt arrived")
        self.assertEqual(proc.returncode, 255)
        return Screen(dump.read_bytes())

    def test_status_row_holds_escape_hint_progress_and_date_policy(self):
        s = self.interrupted("/O")
        bottom = s.text(s.rows)
        match = re.search(r"Commenting File (\d+) of 1500", bottom)
        self.assertIsNotNone(match, bottom)
        start = 40 - len(match.group(0)) // 2
        self.assertEqual(match.start() + 1, start)
        self.assertEqual(s.attrs(start, s.rows, len(match.group(0))), [0x71] * len(match.group(0)))
        self.assertSegments(s, s.rows, [(1, "Press ESC to Quit", 0x70), (66, "Date = Original", 0x70)])

    def test_strip_runs_say_stripping(self):
        s = self.interrupted("/S")
        self.assertRegex(s.text(s.rows), r"Stripping File \d+ of 1500")
        self.assertSegments(s, s.rows, [(68, "Date = Latest", 0x70)])


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TerminalTest(RunScreensCase):
    def test_a_real_terminal_shows_the_headless_picture_and_gives_the_cursor_back(self):
        names = [f"ARC{i:02}.ZIP" for i in range(12)]
        for i, name in enumerate(names):
            if i % 4 == 3:
                self.failing(name)
            else:
                self.archive("infozip-store.zip", name)
        twin = Path(tempfile.mkdtemp(dir=self.dir))
        for name in names + ["COMMENT.TXT", "VNL.CFG"]:
            shutil.copy2(self.dir / name, twin / name)

        # Both runs share one home, so that the summary names the same log.
        headless = run_vnl(["/O"], twin, env={"VNL_HOME": str(self.dir)})
        self.assertEqual(headless.code, 0, headless.text)

        tmux = ["tmux", "-L", f"vnl-test-{os.getpid()}", "-f", "/dev/null"]
        done = self.dir / "done"
        command = (f"cd '{self.dir}' && env -u VNL_ROWS -u VNL_SCREEN_DUMP -u VNL_DRIVE_C VNL_HOME='{self.dir}' "
                   f"TERM=xterm-256color '{BINARY}' /O; echo $? > '{done}'; sleep 60")
        subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", command], check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], capture_output=True)
        deadline = time.time() + 30
        while not done.exists() and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)
        self.assertEqual(done.read_text().strip(), "0")
        shown = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True,
                               text=True, check=True).stdout.splitlines()
        cursor = subprocess.run(tmux + ["display-message", "-p", "#{cursor_x} #{cursor_y} #{cursor_flag}"],
                                capture_output=True, text=True, check=True).stdout.split()

        def picture(lines):
            # The run time differs between the two runs; everything else is the same.
            return [re.sub(r"Run Time: \d\d:\d\d\.\d\d", "Run Time: --:--.--", line.rstrip()) for line in lines]

        expected = [headless.screen.text(row) for row in range(1, 26)]
        self.assertEqual(picture(shown[:25]), picture(expected))
        # Visible, at column 1 below the summary's row 24: the line end after the last frame
        # puts the shell's prompt on the cleared bottom row.
        self.assertEqual(cursor, ["0", "24", "1"])


if __name__ == "__main__":
    unittest.main()
