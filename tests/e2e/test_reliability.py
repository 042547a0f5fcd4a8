"""No archive is ever lost: the built vnl under real faults (a full disk, archives that vanish
or change between the count and the batch, SIGKILL at every step of a rewrite and at random
moments of a batch, the ending signals), a batch of 10,000 archives of which one in ten is
damaged, and bad settings. VNL_RELIABILITY_LONG=1 (scripts/reliability-long) makes the
repeated cases run long."""
import concurrent.futures
import io
import os
import random
import shutil
import signal
import stat
import struct
import subprocess
import time
import unittest
import zipfile
from pathlib import Path

from test_runtime_error import cut_central_directory_short
from vnlrun import BINARY, CORPUS, ScratchTestCase, run_vnl, written_facts

LONG = os.environ.get("VNL_RELIABILITY_LONG") == "1"
COMMENT = b"\r\n  Stamped by the reliability board\r\n  Call again!\r\n"
OTHER_COMMENT = b"A longer comment of another run. " * 40
OK_LINE = " Commented! "
ERROR_LINE = " Error Commenting! "
RED = 0x0C  # light red on black: the failure segment of a result line
PANEL_TOP = 5
ROWS = 60
KILL_ROUNDS = 200 if LONG else 8
KILL_ARCHIVES = 1000
BATCH_ARCHIVES = 10000
GOOD_SOURCES = ["infozip-deflate.zip", "infozip-commented.zip", "python-deflate.zip", "infozip-zip64.zip",
                "appended.zip", "sevenzip.zip", "libarchive.zip", "python-empty.zip", "sfx-marked.exe"]


def zip_comment(path: Path) -> bytes:
    with zipfile.ZipFile(path) as z:
        return z.comment


def zip_comment_of(data: bytes) -> bytes:
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.comment


def unzip_test(path: Path):
    """What unzip -t finds wrong with an archive, or None. An archive without members is
    reported empty with status 1, which is no failure."""
    test = subprocess.run(["unzip", "-tqq", path.name], cwd=path.parent, capture_output=True, text=True,
                          errors="replace")
    if test.returncode == 0 or (test.returncode == 1 and "zipfile is empty" in test.stdout + test.stderr):
        return None
    return f"{path.name}: {test.stdout}{test.stderr}"


def unzip_test_all(directory: Path, names):
    """What unzip -t finds wrong with the archives, one unzip for each (unzip over many at
    once carries state from one archive into the next)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return [problem for problem in pool.map(unzip_test, [directory / name for name in sorted(names)]) if problem]


def environment(directory: Path) -> dict:
    """A run's environment for vnl started by hand: its home and drive C: the directory."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
    env.update(VNL_HOME=str(directory), VNL_DRIVE_C=str(directory), VNL_ROWS=str(ROWS))
    return env


def panel_lines(run):
    """The result lines left on the screen, as (text, attribute of the failure segment)."""
    lines = []
    for row in range(PANEL_TOP, run.screen.rows):
        text = run.screen.text(row)
        if OK_LINE in text or ERROR_LINE in text:
            at = text.find(ERROR_LINE)
            lines.append((text, run.screen.attr(at + 2, row) if at >= 0 else None))
    return lines


def log_names(directory: Path):
    log = directory / "VNL.LOG"
    if not log.exists():
        return []
    return [line.split(" - error commenting ", 1)[1] for line in log.read_text(encoding="latin-1").splitlines()]


# Ways an archive is damaged so that the rewrite must leave it alone: a function of the good
# bytes, or the name of a damage that make_damaged_batch applies itself.
def damaged_empty(good: bytes) -> bytes:
    return b""


def damaged_no_signature(good: bytes) -> bytes:
    return good.replace(b"PK\x05\x06", b"PK\x05\x07")


def damaged_tail_cut(good: bytes) -> bytes:
    return good[:good.rfind(b"PK\x05\x06") + 12]


def damaged_cut_before_the_end(good: bytes) -> bytes:
    return good[:good.rfind(b"PK\x05\x06")]


def damaged_garbage(good: bytes) -> bytes:
    return random.Random(len(good)).randbytes(3000)


def damaged_signature_only(good: bytes) -> bytes:
    return b"PK\x05\x06"


def damaged_zero_filled(good: bytes) -> bytes:
    return bytes(len(good))


DAMAGES = [damaged_empty, damaged_no_signature, damaged_tail_cut, damaged_cut_before_the_end, damaged_garbage,
           damaged_signature_only, damaged_zero_filled, "read-only", "program without the mark",
           "program with the mark only at its start"]


class ReliabilityTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("LOGO", COMMENT)

    def run_vnl(self, *args, timeout=120, prefix=()):
        """vnl headless in the scratch directory, drive C: there too; its Run."""
        return run_vnl(list(args), self.dir, env={"VNL_DRIVE_C": str(self.dir)}, rows=ROWS, timeout=timeout,
                       prefix=prefix)

    def assertStamped(self, path: Path, comment: bytes = COMMENT):
        self.assertEqual(zip_comment(path), comment, path.name)

    def assertSummary(self, run, processed: int, errors: int):
        self.assertIsNotNone(run.screen.find(f"{processed} Files were processed"), run.text)
        noun = "error" if errors == 1 else "errors"
        self.assertIsNotNone(run.screen.find(f"{errors} {noun} detected."), run.text)


@unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed")
class FullDiskTest(ReliabilityTestCase):
    def test_archives_that_cannot_grow_stay_as_they_were_and_the_batch_goes_on(self):
        limit = 4096
        small = (CORPUS / "infozip-commented.zip").read_bytes()
        big = (CORPUS / "infozip-deflate.zip").read_bytes()  # its end record lies past the limit
        near = self.dir / "C_NEAR.ZIP"  # the new comment crosses the limit: a short write
        with zipfile.ZipFile(near, "w", zipfile.ZIP_STORED) as z:
            z.writestr("N.TXT", b"n" * 3900)
        near = near.read_bytes()
        self.assertLess(len(near), limit)
        self.assertGreater(len(near) + 100, limit)
        # In batch order: a small one first and last, the failing ones in between.
        archives = {"A_SMALL.ZIP": small, "B_BIG.ZIP": big, "C_NEAR.ZIP": near, "D_BIG.ZIP": big,
                    "E_SMALL.ZIP": small}
        times = {}
        for index, (name, data) in enumerate(archives.items()):
            path = self.write(name, data)
            os.utime(path, ns=(1_000_000_000, 1_500_000_000_123_456_789 + index))
            times[name] = path.stat().st_mtime_ns
        self.write("LOGO", b"x" * 100)
        run = self.run_vnl("/O", prefix=["prlimit", f"--fsize={limit}"])
        self.assertEqual(run.code, 0, run.text)
        failed = ["B_BIG.ZIP", "C_NEAR.ZIP", "D_BIG.ZIP"]
        for name, data in archives.items():
            with self.subTest(archive=name):
                path = self.dir / name
                if name in failed:
                    self.assertEqual(path.read_bytes(), data)
                else:
                    self.assertStamped(path, b"x" * 100)
                self.assertEqual(path.stat().st_mtime_ns, times[name], "the date is the one it had")
        lines = panel_lines(run)
        self.assertEqual([ERROR_LINE in text for text, _ in lines], [name in failed for name in archives])
        self.assertTrue(all(attribute == RED for text, attribute in lines if ERROR_LINE in text))
        self.assertEqual([Path(name).name for name in log_names(self.dir)], failed)
        self.assertSummary(run, 5, 3)
        self.assertEqual(unzip_test_all(self.dir, archives), [])


@unittest.skipUnless(shutil.which("gdb"), "gdb is not installed")
class VanishingArchivesTest(ReliabilityTestCase):
    """The batch searches the directory again after the count: the program is held there (a
    breakpoint) while the directory changes under it."""

    def held_at(self, function: str, change: str, *args):
        """Run vnl, hold it at the first call of function, run the shell command change in the
        scratch directory, let it go on; the Run."""
        prefix = ["gdb", "-q", "-batch", "-return-child-result", "-ex", "set breakpoint pending on",
                  "-ex", f"tbreak {function}", "-ex", "run", "-ex", f"shell cd '{self.dir}' && {change}",
                  "-ex", "continue", "--args"]
        return self.run_vnl(*args, prefix=prefix)

    def test_changes_after_the_count_are_found_by_the_batch_search(self):
        source = CORPUS / "infozip-store.zip"
        for name in ["A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP", "G.ZIP"]:
            self.corpus("infozip-store.zip", name).chmod(0o644)
        outside = self.dir / "outside"
        outside.mkdir()
        shutil.copyfile(source, outside / "target.zip")
        change = ("rm B.ZIP && rm C.ZIP && mkdir C.ZIP && rm D.ZIP && mkfifo D.ZIP && rm E.ZIP && "
                  "ln -s outside/target.zip E.ZIP && head -c 100 A.ZIP > F.ZIP && "
                  f"cp '{CORPUS / 'python-deflate.zip'}' G.ZIP && chmod u+w G.ZIP")
        run = self.held_at("vnl::RunBatch", change)
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(self.dir / "A.ZIP")
        self.assertStamped(self.dir / "G.ZIP")
        self.assertEqual((outside / "target.zip").read_bytes(), source.read_bytes(), "a link is never followed")
        self.assertEqual((self.dir / "F.ZIP").read_bytes(), source.read_bytes()[:100])
        self.assertEqual([Path(name).name for name in log_names(self.dir)], ["F.ZIP"])
        self.assertSummary(run, 3, 1)

    def test_every_archive_gone_after_the_count_is_nothing_to_do(self):
        self.corpus("infozip-store.zip", "A.ZIP").chmod(0o644)
        run = self.held_at("vnl::RunBatch", "rm A.ZIP")
        self.assertEqual(run.code, 1, run.text)
        self.assertEqual(run.screen.text(6).rstrip(), "Nothing to do.  Don't see any .ZIP files!")

    def test_changes_after_the_batch_search_fail_only_that_archive(self):
        source = CORPUS / "infozip-store.zip"
        for name in ["A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP"]:
            self.corpus("infozip-store.zip", name).chmod(0o644)
        outside = self.dir / "outside"
        outside.mkdir()
        shutil.copyfile(source, outside / "target.zip")
        # Held at the first archive's rewrite: the batch has its list of names.
        change = ("rm B.ZIP && rm C.ZIP && mkdir C.ZIP && rm D.ZIP && mkfifo D.ZIP && head -c 100 A.ZIP > E.ZIP"
                  " && rm F.ZIP && ln -s outside/target.zip F.ZIP")
        run = self.held_at("vnl::RewriteArchiveComment", change)
        self.assertEqual(run.code, 0, run.text)
        self.assertStamped(self.dir / "A.ZIP")
        self.assertEqual((self.dir / "E.ZIP").read_bytes(), source.read_bytes()[:100])
        self.assertEqual((outside / "target.zip").read_bytes(), source.read_bytes(), "a link put in is never followed")
        self.assertEqual([Path(name).name for name in log_names(self.dir)],
                         ["B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP"])
        lines = panel_lines(run)
        self.assertEqual([ERROR_LINE in text for text, _ in lines], [False, True, True, True, True, True])
        self.assertSummary(run, 6, 5)


def make_batch(directory: Path, count: int, comments=(b"", b"old comment", b"o" * 3000)):
    """count archives of several real producers, with old comments of several lengths; gives
    the name of each and its comment."""
    directory.mkdir(parents=True, exist_ok=True)
    sources = []
    for name in GOOD_SOURCES:
        data = (CORPUS / name).read_bytes()
        end = data.rfind(b"PK\x05\x06")
        for comment in comments:
            sources.append(data[:end + 20] + struct.pack("<H", len(comment)) + comment)
    names = {}
    for index in range(count):
        data = sources[index % len(sources)]
        name = f"A{index:05}.ZIP"
        (directory / name).write_bytes(data)
        names[name] = data[data.rfind(b"PK\x05\x06") + 22:]
    return names


class KilledBatchTest(ReliabilityTestCase):
    """SIGKILL at a random moment of a batch, again and again: every archive stays whole and
    holds the comment it had or the one of the run that was killed."""

    def test_sigkill_at_random_moments_loses_no_archive(self):
        archives = self.dir / "ARC"
        make_batch(archives, KILL_ARCHIVES)
        env = environment(self.dir)
        subprocess.run([BINARY, "ARC/*.ZIP", "/C"], cwd=self.dir, env=env, capture_output=True, check=True)
        self.assertEqual(unzip_test_all(archives, os.listdir(archives)), [])
        held = {path.name: path.read_bytes() for path in archives.iterdir()}
        in_batch_order = sorted(held)
        rng = random.Random(7)
        killed_midway = 0
        for round_number in range(KILL_ROUNDS):
            # Comments that grow, shrink and vanish, in every date mode.
            new = [OTHER_COMMENT, COMMENT, b""][round_number % 3]
            self.write("LOGO", new)
            args = [BINARY, "ARC/*.ZIP", ["/C", "/L", "/O", "/L"][round_number % 4]] + ([] if new else ["/S"])
            # The moment comes from the run's own progress, not from a clock: once a chosen
            # archive has changed, the batch is somewhere past it, however loaded the machine.
            # Only an archive whose comment this run changes shows that the run got there.
            to_change = [name for name in in_batch_order[:-1] if zip_comment_of(held[name]) != new]
            landmark = rng.choice(to_change or in_batch_order[:-1])
            unchanged = written_facts(archives / landmark)
            proc = subprocess.Popen(args, cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while proc.poll() is None and written_facts(archives / landmark) == unchanged:
                time.sleep(0.0002)
            time.sleep(rng.uniform(0, 0.002))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            killed_midway += proc.returncode == -signal.SIGKILL
            with self.subTest(round=round_number):
                now = {path.name: path.read_bytes() for path in archives.iterdir()}
                self.assertEqual(set(now), set(held), "no archive vanished, none was added")
                changed = [name for name in now if now[name] != held[name]]
                self.assertEqual(unzip_test_all(archives, changed), [])
                for name in changed:
                    self.assertIn(zip_comment(archives / name), (zip_comment_of(held[name]), new), name)
                held = now
        self.assertGreater(killed_midway, KILL_ROUNDS // 2, "the kills came after the batch")


@unittest.skipUnless(shutil.which("gdb"), "gdb is not installed")
class KilledAtEveryStepTest(ReliabilityTestCase):
    """SIGKILL at each call that changes a file, in turn: the rewrite has no moment at which
    the archive is neither the old one nor the new one."""

    CHANGING_CALLS = "pwrite64 write ftruncate utimensat"

    def killed_before_call(self, number: int, *args):
        """Run vnl and kill it as it enters its number-th changing call; gives True when it
        ended by itself first."""
        prefix = ["gdb", "-q", "-batch", "-ex", f"catch syscall {self.CHANGING_CALLS}",
                  "-ex", f"ignore 1 {2 * number}", "-ex", "run", "-ex", "kill", "--args"]
        run = self.run_vnl(*args, prefix=prefix)
        return "exited normally" in run.text

    def test_every_step_of_a_rewrite_leaves_the_old_or_the_new_archive(self):
        commented = (CORPUS / "infozip-commented.zip").read_bytes()
        appended = (CORPUS / "appended.zip").read_bytes()
        cases = [("the comment grows", commented, b"g" * 3000, ()),
                 ("the comment shrinks, appended bytes go", appended, b"short", ()),
                 ("the comment is stripped", commented, b"", ("/S",))]
        for what, data, new, switches in cases:
            with self.subTest(what):
                old = zip_comment_of(data)
                self.write("LOGO", new)
                for number in range(20):
                    path = self.write("A.ZIP", data)
                    finished = self.killed_before_call(number, "A.ZIP", *switches)
                    self.assertEqual(unzip_test_all(self.dir, ["A.ZIP"]), [], f"killed before call {number}")
                    self.assertIn(zip_comment(path), (old, new), f"killed before call {number}")
                    if finished:
                        break
                self.assertTrue(finished and number > 1, "the rewrite was not stopped at its steps")
                self.assertEqual(zip_comment(path), new)


class EndingSignalsTest(ReliabilityTestCase):
    """SIGTERM and SIGHUP end a batch like Ctrl-Break: exit code 255 at the next output, the
    archive being rewritten finished first (SIGINT: test_batch.InterruptTest)."""

    def test_terminate_and_hangup_leave_no_archive_half_written(self):
        archives = self.dir / "ARC"
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                shutil.rmtree(archives, ignore_errors=True)
                comments = make_batch(archives, 3000)
                first = archives / "A00000.ZIP"
                before = written_facts(first)
                proc = subprocess.Popen([BINARY, "ARC/*.ZIP"], cwd=self.dir, env=environment(self.dir),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.time() + 30
                while written_facts(first) == before and time.time() < deadline and proc.poll() is None:
                    time.sleep(0.001)
                proc.send_signal(number)
                out, _ = proc.communicate(timeout=60)
                if proc.returncode == 0:
                    self.skipTest("the batch finished before the signal arrived")
                self.assertEqual(proc.returncode, 255)
                self.assertIn("^C", out.decode("utf-8", "replace"))
                self.assertEqual(unzip_test_all(archives, comments), [])
                stamped = sum(zip_comment(archives / name) == COMMENT for name in comments)
                self.assertGreater(stamped, 0)
                self.assertLess(stamped, len(comments))
                for name, old in comments.items():
                    self.assertIn(zip_comment(archives / name), (old, COMMENT), name)


class DamagedBatchTest(ReliabilityTestCase):
    def make_damaged_batch(self, count: int):
        """count archives, every tenth damaged in the next of the ways in DAMAGES; gives the
        names of the good and of the bad ones."""
        good_data = [(CORPUS / name).read_bytes() for name in GOOD_SOURCES]
        unmarked = (CORPUS / "sfx-unmarked.exe").read_bytes()
        good, bad = [], []
        for index in range(count):
            data = good_data[index % len(good_data)]
            extension = "EXE" if GOOD_SOURCES[index % len(good_data)].endswith(".exe") else "ZIP"
            damage = DAMAGES[(index // 10) % len(DAMAGES)] if index % 10 == 9 else None
            if damage in ("program without the mark", "program with the mark only at its start"):
                extension = "EXE"
                data = unmarked if damage == "program without the mark" else b"PKWARE Inc." + unmarked
            elif callable(damage):
                data = damage(data)
            name = f"F{index:05}.{extension}"
            path = self.dir / "ARC" / name
            path.write_bytes(data)
            if damage == "read-only":
                path.chmod(stat.S_IRUSR | stat.S_IRGRP)
            (bad if damage else good).append(name)
        return good, bad

    def test_ten_thousand_archives_one_in_ten_damaged(self):
        (self.dir / "ARC").mkdir()
        good, bad = self.make_damaged_batch(BATCH_ARCHIVES)
        before = {name: (self.dir / "ARC" / name).read_bytes() for name in bad}
        run = self.run_vnl("ARC/*.*", timeout=300)
        self.assertEqual(run.code, 0, run.text)
        # The log first: a good archive that failed is named there, and standard error says why.
        logged = [Path(name).name for name in log_names(self.dir)]
        said = run.stderr.decode("utf-8", "replace").splitlines()
        self.assertEqual(logged, bad, "\n".join(line for line in said if not any(name in line for name in bad)))
        for name in good:
            self.assertStamped(self.dir / "ARC" / name)
        for name in bad:
            self.assertEqual((self.dir / "ARC" / name).read_bytes(), before[name], name)
        # unzip -t over a spread of them here; over all of them in the long run.
        self.assertEqual(unzip_test_all(self.dir / "ARC", good if LONG else good[::45]), [])
        self.assertSummary(run, BATCH_ARCHIVES, len(bad))
        lines = panel_lines(run)
        self.assertGreater(len(lines), 40)
        for text, attribute in lines:
            name = text.split("-", 1)[0].split(">", 1)[0]
            self.assertEqual(ERROR_LINE in text, any(b.startswith(name) for b in bad), text)
            if ERROR_LINE in text:
                self.assertEqual(attribute, RED, text)

    def test_a_damaged_central_directory_is_one_failed_archive_of_the_latest_batch(self):
        (self.dir / "ARC").mkdir()
        good, bad = self.make_damaged_batch(300)
        # An archive half way through loses its last central header while the end record still
        # counts it: the walk finds no header there, before anything is written.
        victim = self.dir / "ARC" / next(name for name in good[150:] if name.endswith(".ZIP"))
        shutil.copyfile(CORPUS / "infozip-store.zip", victim)
        cut_central_directory_short(victim)
        damaged = victim.read_bytes()
        run = self.run_vnl("ARC/*.*", "/L")
        self.assertEqual(run.code, 0, run.text)
        self.assertFalse((self.dir / "PELLIMOR.ERR").exists())
        for name in good:
            if name != victim.name:
                self.assertStamped(self.dir / "ARC" / name)
        self.assertEqual(victim.read_bytes(), damaged, "the archive is as it was")
        self.assertEqual([Path(name).name for name in log_names(self.dir)], sorted(bad + [victim.name]))


class BadSettingsTest(ReliabilityTestCase):
    """Bad settings end as specified: never a crash, never a hang."""

    def setUp(self):
        super().setUp()
        self.archive = self.corpus("infozip-commented.zip", "A.ZIP")
        self.archive.chmod(0o644)

    def policy(self, run) -> str:
        """The date policy a run applied, from its first result line: "Ok!" for the original
        date, today's date for the current one, else the newest member's."""
        lines = panel_lines(run)
        self.assertTrue(lines, run.text)
        after = lines[0][0].rstrip().rsplit(" => ", 1)[1]
        if after == "Ok!":
            return "Original"
        return "Current" if after.startswith(time.strftime("%m/%d/%y")) else "Latest"

    def test_configuration_files_that_are_no_text(self):
        garbage = random.Random(1).randbytes(20000)
        cases = [
            ("a line of 10,000 characters, then a key", b"X" * 10000 + b"\r\nZIPDATE=CUR\r\n", "Current"),
            ("a key whose value runs 10,000 characters", b"ZIPDATE=" + b"O" * 10000 + b"\r\n", "Latest"),
            ("binary garbage", garbage.replace(b"\x1a", b"-"), "Latest"),
            ("garbage behind a Ctrl-Z", b"ZIPDATE=ORI\r\n\x1a" + garbage, "Original"),
            ("NUL bytes around a key", b"\0\0\0\r\nZIPDATE=CUR\0\0\r\n\0", "Current"),
            ("no line end at all", b"ZIPDATE=ORI", "Original"),
        ]
        for what, config, policy in cases:
            with self.subTest(what):
                self.write("VNL.CFG", config)
                run = self.run_vnl(timeout=30)
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual(self.policy(run), policy)
                self.assertStamped(self.archive)

    def test_a_comment_file_path_of_10000_characters_is_cut_to_79(self):
        self.write("VNL.CFG", b"COMMENTFILE=" + b"P" * 10000 + b"\r\n")
        run = self.run_vnl(timeout=30)
        self.assertEqual(run.code, 1, run.text)
        message = "Unable to read ZIP Comment File " + "P" * 67 + "!"
        self.assertEqual(run.screen.text(6).rstrip(), message[:80], "a placed text ends at the screen's edge")

    def test_cmdline_files_that_name_themselves_or_hold_garbage(self):
        cases = [
            ("names itself", b"/CmdLine=ARGS.TXT\r\n/S\r\n", ["/CmdLine=ARGS.TXT"], b""),
            ("names itself only", b"-cmdline:args.txt", ["/CmdLine=ARGS.TXT"], COMMENT),
            ("lines of 10,000 characters", b"Y" * 10000 + b"\r\n/S\r\n" + b"Z" * 10000, ["/CmdLine=ARGS.TXT"], COMMENT),
            ("binary garbage", random.Random(2).randbytes(5000).replace(b"/", b"x").replace(b"-", b"x"),
             ["/CmdLine=ARGS.TXT"], COMMENT),
        ]
        for what, lines, args, comment in cases:
            with self.subTest(what):
                self.archive.write_bytes((CORPUS / "infozip-commented.zip").read_bytes())
                self.write("ARGS.TXT", lines)
                run = self.run_vnl(*args, timeout=30)
                self.assertEqual(run.code, 0, run.text)
                self.assertStamped(self.archive, comment)

    def test_settings_files_that_are_no_files_are_passed_over_without_waiting(self):
        os.mkfifo(self.dir / "PIPE")
        (self.dir / "FOLDER").mkdir()
        for name in ("PIPE", "FOLDER", "/dev/zero", "/dev/tty"):
            for switch in ("/CmdLine", "/CFG"):
                with self.subTest(switch=switch, name=name):
                    run = self.run_vnl(f"{switch}={name}", timeout=30)
                    self.assertEqual(run.code, 0, run.text)
                    self.assertEqual(self.policy(run), "Latest")
                    self.assertStamped(self.archive)

    def test_switches_with_unbalanced_quotes(self):
        self.write("MY.CFG", "ZIPDATE=ORI\r\n")
        self.write("MY CFG", "ZIPDATE=CUR\r\n")
        # A quote turns the quoted state over and the value runs on to the end of the text.
        cases = [
            ("a quote that never closes", ['/CFG="MY.CFG'], "Original", COMMENT),
            ("an apostrophe round a blank", ["/CFG='MY CFG'"], "Current", COMMENT),
            ("a lone quote", ['-"'], "Latest", COMMENT),
            ("quotes everywhere", ['/CFG="', "-'", '-"', "/S'"], "Latest", b""),
        ]
        for what, args, policy, comment in cases:
            with self.subTest(what):
                self.archive.write_bytes((CORPUS / "infozip-commented.zip").read_bytes())
                run = self.run_vnl(*args, timeout=30)
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual(self.policy(run), policy)
                self.assertStamped(self.archive, comment)

    def test_a_mask_naming_a_missing_directory_is_nothing_to_do(self):
        for mask, message in [("NOSUCH/*.ZIP", "Nothing to do.  Don't see any NOSUCH/*.ZIP files!"),
                              ("NOSUCH\\DEEPER\\A", "Nothing to do.  Don't see NOSUCH\\DEEPER\\A.ZIP!"),
                              ("A.ZIP/*.ZIP", "Nothing to do.  Don't see any A.ZIP/*.ZIP files!")]:
            with self.subTest(mask=mask):
                run = self.run_vnl(mask, timeout=30)
                self.assertEqual(run.code, 1, run.text)
                self.assertEqual(run.screen.text(6).rstrip(), message)


if __name__ == "__main__":
    unittest.main()
