"""The command line and the names as a Linux user types them: several masks, switches
before, between and after them, "--", GNU options, UTF-8 names, the comment file, closed
standard descriptors and output that cannot be written."""
import os
import subprocess
import zipfile
from pathlib import Path

from heap_fault import exhausting_prefix, wide_directory_archive
from vnlrun import BINARY, ScratchTestCase, run_vnl

COMMENT = b"\r\n  Stamped by the command-line test\r\n"
OLD = b"old comment"


def make_zip(path: Path, comment: bytes = OLD):
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("member.txt", "data")
        z.comment = comment


def comment_of(path: Path) -> bytes:
    with zipfile.ZipFile(path) as z:
        return z.comment


class CommandLineTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")

    def archives(self, *names):
        for name in names:
            make_zip(self.dir / name)

    def comments(self, names) -> dict:
        return {name: comment_of(self.dir / name) for name in names}

    def assertEdited(self, names, stamped=(), stripped=()):
        """Exactly these archives changed: stamped ones hold the comment, stripped ones none;
        every other keeps its old comment."""
        expected = {name: COMMENT if name in stamped else b"" if name in stripped else OLD for name in names}
        self.assertEqual(self.comments(names), expected)


class MasksTest(CommandLineTestCase):
    NAMES = ["a.zip", "b.zip", "C.ZIP", "x.arc", "s/t.zip", "c/d.zip", "-o.zip", "-S.zip", "old-s.zip"]

    def test_every_argument_that_is_no_switch_is_a_mask(self):
        # (arguments, stamped, stripped, exit code, files processed)
        cases = [
            ([], ["a.zip", "b.zip", "C.ZIP", "-o.zip", "-S.zip", "old-s.zip"], [], 0, 6),
            (["a.zip"], ["a.zip"], [], 0, 1),
            (["a"], ["a.zip"], [], 0, 1),
            (["a.zip", "b.zip"], ["a.zip", "b.zip"], [], 0, 2),
            # the shell's expansion of *.zip: names with "-" in them stay masks after "--"
            (["--", "-o.zip", "-S.zip", "a.zip", "b.zip", "old-s.zip"], ["-o.zip", "-S.zip", "a.zip", "b.zip",
                                                                          "old-s.zip"], [], 0, 5),
            (["/S", "*.ARC"], [], ["x.arc"], 0, 1),  # a mask after the switches counts
            (["a.zip", "/S", "b.zip"], [], ["a.zip", "b.zip"], 0, 2),
            (["a.zip", "b.zip", "-s"], [], ["a.zip", "b.zip"], 0, 2),
            # paths holding /s/ and /c/ are masks, never switches
            ([str(self.dir / "s" / "t.zip"), str(self.dir / "c" / "d.zip")], ["s/t.zip", "c/d.zip"], [], 0, 2),
            (["s/t.zip"], ["s/t.zip"], [], 0, 1),
            # names matched by two masks are edited once and counted once
            (["*.zip", "a.zip", "A.ZIP"], ["a.zip", "b.zip", "C.ZIP", "-o.zip", "-S.zip", "old-s.zip"], [], 0, 6),
            (["a*", "*.ZIP", "?.zip", "c.zip"], ["a.zip", "b.zip", "C.ZIP", "-o.zip", "-S.zip", "old-s.zip"], [],
             0, 6),
            (["a.zip", "./a.zip", "s/../a.zip"], ["a.zip"], [], 0, 1),
            (["missing.zip", "b.zip"], ["b.zip"], [], 0, 1),
            (["missing.zip", "none*.zip"], [], [], 1, None),
            (["missing.zip"], [], [], 1, None),
            (["-h"], [], [], 1, None),
            (["a.zip", "--help"], [], [], 0, None),
            (["--frobnicate", "a.zip"], [], [], 1, None),
            (["a.zip", "-S", "--frobnicate"], [], [], 1, None),
        ]
        for args, stamped, stripped, code, processed in cases:
            with self.subTest(args=args):
                for name in self.NAMES:
                    make_zip(self.dir / name)
                run = self.vnl(*args)
                self.assertEqual(run.code, code, run.text)
                self.assertEdited(self.NAMES, stamped, stripped)
                if processed is not None:
                    self.assertIn(f"{processed} Files were processed", run.text)

    def test_several_masks_that_match_nothing_say_so_by_the_first(self):
        run = self.vnl("missing.zip", "none*.zip")
        self.assertEqual(run.code, 1)
        self.assertEqual(run.screen.text(6).rstrip(), "Nothing to do.  Don't see MISSING.ZIP!")

    def test_the_order_given_is_the_order_edited(self):
        self.archives("a.zip", "b.zip", "c.zip")
        run = self.vnl("c.zip", "a.zip", "b.zip")
        self.assertEqual(run.code, 0, run.text)
        names = [line.split("-")[0] for line in run.text.splitlines() if "Commented!" in line]
        self.assertEqual(names, ["c.zip", "a.zip", "b.zip"])

    def test_unknown_long_options_show_the_help_screen_say_so_and_touch_nothing(self):
        self.archives("a.zip")
        for option in ["--frobnicate", "--HELP", "--help=x", "--dry-rum", "--\x1b[2Jx"]:
            with self.subTest(option=option):
                run = self.vnl(option, "a.zip")
                self.assertEqual(run.code, 1)
                self.assertIn("[ Command Line Help ]", run.text)
                shown = option.replace("\x1b", "?")  # a control character never reaches the terminal
                self.assertEqual(run.stderr.decode(), f"vnl: unrecognized option '{shown}'\n"
                                                      "Try 'vnl --help' for more information.\n")
                self.assertEqual(comment_of(self.dir / "a.zip"), OLD)

    def test_help_is_a_plain_usage_text_on_standard_output(self):
        self.archives("a.zip")
        run = self.vnl("a.zip", "--help")
        self.assertEqual((run.code, run.stderr), (0, b""))
        text = run.text
        self.assertTrue(text.startswith("Usage: vnl "), text)
        self.assertTrue(text.endswith("See vnl(1) for the whole manual.\n"))
        self.assertNotIn("\r", text)
        self.assertTrue(all(len(line) <= 80 and line.isascii() for line in text.splitlines()), "a plain text")
        for named in ["/L", "/O", "/C", "/S", "/CFG=FILE", "/CmdLine=FILE", "/?, /H", "-n, --dry-run", "--fail",
                      "--sync", "--undo", "--help", "--version", "  --  ", "*.ZIP", "'?'", "'*'", "VNL_HOME",
                      "VNL_DRIVE_X", "VNL_ROWS", "VNL_SCREEN_DUMP", "XDG_CONFIG_HOME", "/etc/vnl/", "/var/log/vnl/",
                      "Exit status:", "  2  ", "  255  ", "100-214"]:
            self.assertIn(named, text)
        self.assertEqual(comment_of(self.dir / "a.zip"), OLD)
        self.assertEqual(run.screen.raw, bytes(25 * 80 * 2), "the dump of a screen never drawn")
        piped = subprocess.run(f"'{BINARY}' --help | head -1", shell=True, capture_output=True, text=True)
        self.assertEqual(piped.stdout, "Usage: vnl [OPTION]... [SWITCH]... [MASK]... [-- MASK...]\n")

    def test_version_is_one_line_on_standard_output_and_no_screen(self):
        self.archives("a.zip")
        run = self.vnl("--version", "a.zip")
        self.assertEqual((run.code, run.stdout, run.stderr), (0, b"vnl 1.0\n", b""))
        # the dump every way out writes: the screen as it stands, never drawn on
        self.assertEqual(run.screen.raw, bytes(25 * 80 * 2))
        self.assertEqual(self.vnl("--version", rows=12).screen.raw, bytes(12 * 80 * 2))
        self.assertEqual(comment_of(self.dir / "a.zip"), OLD)
        self.assertEqual(self.vnl("--", "--version").code, 1)  # a mask after "--": nothing to do

    def test_fail_exits_2_only_when_a_completed_run_failed_archives(self):
        # (archives, the read-only ones, arguments, exit code)
        cases = [
            (["a.zip", "b.zip"], [], ["--fail"], 0),
            (["a.zip", "b.zip"], ["b.zip"], ["--fail"], 2),
            (["a.zip", "b.zip"], ["b.zip"], [], 0),  # without it the completed run's 0 stands
            (["a.zip", "b.zip"], ["a.zip", "b.zip"], ["/S", "--fail"], 2),
            (["a.zip"], [], ["--fail", "none*.zip"], 1),  # a stop keeps its own code
            (["a.zip"], [], ["--", "--fail"], 1),  # a mask after "--"
        ]
        for names, read_only, args, code in cases:
            with self.subTest(args=args, read_only=read_only):
                for name in names:
                    (self.dir / name).unlink(missing_ok=True)
                    make_zip(self.dir / name)
                    (self.dir / name).chmod(0o444 if name in read_only else 0o644)
                run = self.vnl(*args)
                self.assertEqual(run.code, code, run.text)
                errors = len(read_only) if code != 1 else None
                if errors is not None:
                    self.assertIn(f"{errors} error{'' if errors == 1 else 's'} detected.", run.text)

    def test_help_on_a_short_screen_keeps_the_cursor_on_the_last_row(self):
        code, shown = self.in_tmux(f"VNL_ROWS=12 VNL_HOME='{self.dir}' {BINARY} /H; echo PROMPT")
        self.assertEqual(code, 0)
        self.assertIn("[ Command Line Help ]", "\n".join(shown))
        self.assertEqual(shown[0][:1], "╒")  # the banner did not scroll away
        # the prompt comes on the last row of the picture (or the line below it), never past
        self.assertTrue(any(line.startswith("PROMPT") for line in shown[11:13]), shown)


class NamesTest(CommandLineTestCase):
    """Host names are UTF-8; the program compares characters, never the bytes of a sequence."""
    NAMES = ["Ä.ZIP", "Î.ZIP", "bär.zip", "bår.zip", "café.zip", "cafe.zip", "😀.zip", "😁.zip"]

    def setUp(self):
        super().setUp()
        for name in self.NAMES:
            make_zip(self.dir / name)
        self.latin1 = os.fsencode(str(self.dir)) + b"/caf\xe9.zip"  # a name written on another system
        make_zip(Path(os.fsdecode(self.latin1)))

    def test_each_name_edits_exactly_its_file(self):
        cases = [
            (["Ä.ZIP"], ["Ä.ZIP"]),
            (["ä.zip"], ["Ä.ZIP"]),  # the country table: ä is Ä
            (["bår.zip"], ["bår.zip"]),
            (["bär.zip"], ["bär.zip"]),
            (["BÄR.ZIP"], ["bär.zip"]),
            (["café.zip"], ["café.zip"]),  # as written first, though é is E
            (["😀.zip"], ["😀.zip"]),
            (["🙂.zip", "😁.zip"], ["😁.zip"]),
        ]
        for args, stamped in cases:
            with self.subTest(args=args):
                for name in self.NAMES:
                    make_zip(self.dir / name)
                make_zip(Path(os.fsdecode(self.latin1)))
                run = self.vnl(*args)
                self.assertEqual(run.code, 0, run.text)
                self.assertEdited(self.NAMES, stamped)
                self.assertEqual(comment_of(Path(os.fsdecode(self.latin1))), OLD)

    def test_names_code_page_437_lacks_are_edited_by_their_own_name_and_shown_with_question_marks(self):
        run = run_vnl([os.fsdecode(b"caf\xe9.zip")], self.dir)
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(comment_of(Path(os.fsdecode(self.latin1))), COMMENT)
        self.assertEqual(self.comments(self.NAMES), {name: OLD for name in self.NAMES})
        self.assertIn("caf?.zip-----> Commented!", run.text)
        run = self.vnl("*.ZIP")
        self.assertEqual(run.code, 0, run.text)
        self.assertIn("?.zip--------> Commented!", run.text)
        self.assertIn("9 Files were processed", run.text)
        self.assertEqual(self.comments(self.NAMES), {name: COMMENT for name in self.NAMES})

    def test_a_failure_logs_the_host_name_in_utf8(self):
        (self.dir / "😀.zip").write_bytes(b"no archive here")
        run = self.vnl("😀.zip", "Ä.ZIP", "/S")
        self.assertEqual(run.code, 0, run.text)
        log = (self.dir / "VNL.LOG").read_bytes().decode("utf-8")
        self.assertIn(f" - error commenting {self.dir}/😀.zip\r\n", log)
        self.assertIn("1 error detected", run.text)

    def test_settings_and_environment_values_are_utf8_too(self):
        (self.dir / "Ä").mkdir()
        (self.dir / "Î").mkdir()
        (self.dir / "Ä" / "logo").write_bytes(b"from A umlaut")
        (self.dir / "Î" / "logo").write_bytes(b"from I circumflex")
        self.write("VNL.CFG", "COMMENTFILE=Ä/logo\r\n".encode("utf-8"))
        self.assertEqual(self.vnl("bär.zip").code, 0)
        self.assertEqual(comment_of(self.dir / "bär.zip"), b"from A umlaut")
        # a file written on DOS: code page 437 bytes
        self.write("DOS.CFG", b"COMMENTFILE=\x84\\LOGO\r\n")  # ä is 84h; upper case Ä
        self.assertEqual(self.vnl("bår.zip", "/CFG=DOS.CFG").code, 0)
        self.assertEqual(comment_of(self.dir / "bår.zip"), b"from A umlaut")
        self.write("ARGS.TXT", "/CFG=Ä.CFG\r\n".encode("utf-8"))
        self.write("Ä.CFG", "COMMENTFILE=Î/logo\r\n".encode("utf-8"))
        self.assertEqual(self.vnl("Ä.ZIP", "/CmdLine=ARGS.TXT").code, 0)
        self.assertEqual(comment_of(self.dir / "Ä.ZIP"), b"from I circumflex")


class CommentFileTest(CommandLineTestCase):
    def test_a_read_only_comment_file_a_link_and_another_users_file_are_read(self):
        self.archives("a.zip")
        shared = self.write("shared/banner.txt", COMMENT)
        shared.chmod(0o444)
        (self.dir / "LOGO").symlink_to(shared)
        self.write("VNL.CFG", "COMMENTFILE=LOGO\r\n")
        run = self.vnl()
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(comment_of(self.dir / "a.zip"), COMMENT)
        if os.geteuid() != 0:
            self.skipTest("needs root to run as another user")
        shared.chmod(0o644)
        os.chown(self.dir / "a.zip", 65534, 65534)
        self.dir.chmod(0o755)
        make_zip(self.dir / "a.zip")
        os.chown(self.dir / "a.zip", 65534, 65534)
        run = run_vnl([], self.dir, env={"VNL_HOME": "/tmp"},
                      prefix=["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(comment_of(self.dir / "a.zip"), COMMENT)

    def test_archives_stay_regular_files_only(self):
        self.archives("real/a.zip")
        (self.dir / "link.zip").symlink_to(self.dir / "real" / "a.zip")
        run = self.vnl("link.zip")
        self.assertEqual(run.code, 1)
        self.assertEqual(comment_of(self.dir / "real" / "a.zip"), OLD)


class StandardDescriptorsTest(CommandLineTestCase):
    def run_closed(self, redirections: str, *args, prefix=()):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_HOME=str(self.dir), HOME=str(self.dir))
        script = f'exec "$@" {redirections}'
        return subprocess.run(["sh", "-c", script, "sh", *prefix, BINARY, *args], cwd=self.dir, env=env,
                              capture_output=True, timeout=60)

    def test_closed_descriptors_never_take_an_archive(self):
        # An archive that ends the run: the heap gives out in its newest-member walk, while
        # the archive is still open.
        wide_directory_archive(self.dir / "A.ZIP")
        original_start = (self.dir / "A.ZIP").read_bytes()[:4]
        prefix = exhausting_prefix(self, self.dir, ["/L"])
        for redirections in [">&-", "2>&- >&-", "<&- >&- 2>&-"]:
            with self.subTest(redirections=redirections):
                proc = self.run_closed(redirections, "/L", prefix=prefix)
                self.assertNotIn(proc.returncode, (0, 141))
                written = (self.dir / "A.ZIP").read_bytes()
                self.assertEqual(written[:4], original_start)
                self.assertNotIn("Varnelle".encode(), written)
                self.assertNotIn("Runtime error".encode(), written)

    def test_output_that_cannot_be_written_ends_with_255(self):
        self.archives("a.zip", "b.zip")
        proc = self.run_closed(">/dev/full")
        self.assertEqual(proc.returncode, 255)
        self.assertEqual(self.comments(["a.zip", "b.zip"]), {"a.zip": COMMENT, "b.zip": COMMENT})
        proc = self.run_closed(">/dev/full", "--version")
        self.assertEqual(proc.returncode, 255)

    def test_a_closed_pipe_ends_the_run_as_ctrl_break_does(self):
        self.archives("a.zip", "b.zip")
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_HOME=str(self.dir), HOME=str(self.dir))
        read, write = os.pipe()
        os.close(read)  # nobody will ever read
        try:
            proc = subprocess.run([BINARY], cwd=self.dir, env=env, stdout=write, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=60)
        finally:
            os.close(write)
        self.assertEqual(proc.returncode, 255)
        # the archive in progress was finished: each is whole, stamped or untouched
        for name in ["a.zip", "b.zip"]:
            self.assertIn(comment_of(self.dir / name), (COMMENT, OLD))
