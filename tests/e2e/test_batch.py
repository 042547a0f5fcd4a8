"""The batch as a user runs it: stamping, stripping and dating real archives, the fatal stops,
and archives that must be left alone."""
import hashlib
import json
import os
import signal
import stat
import struct
import subprocess
import time
import unittest
import zipfile
from pathlib import Path

from vnlrun import BINARY, CORPUS, ScratchTestCase, cp437, written_facts

COMMENT = b"\r\n  Stamped by the test board\r\n  Call again!\r\n"
MANIFEST = json.loads((CORPUS / "manifest.json").read_text())
ARCHIVES = [name for name in MANIFEST if name != "sfx-unmarked.exe"]
FATAL_ROW = 6
FATAL_ATTRIBUTE = 0x8C  # blinking light red on black


def dos_to_epoch(packed: int) -> float:
    date, tm = packed >> 16, packed & 0xFFFF
    parts = (1980 + (date >> 9), (date >> 5) & 15, date & 31, tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)
    return time.mktime(parts + (0, 0, -1))


def member_digests(path: Path) -> dict:
    with zipfile.ZipFile(path) as z:
        return {info.filename: hashlib.sha256(z.read(info)).hexdigest() for info in z.infolist()}


def zip_comment(path: Path) -> bytes:
    with zipfile.ZipFile(path) as z:
        return z.comment


class BatchTestCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")

    def assertReadersAgree(self, path: Path, comment: bytes):
        """unzip, zipinfo and zipfile all read the archive and see exactly this comment."""
        test = subprocess.run(["unzip", "-t", str(path)], capture_output=True)
        empty = b"zipfile is empty" in test.stdout  # unzip warns, with status 1, on no members
        self.assertEqual(test.returncode, 1 if empty else 0, test.stdout.decode(errors="replace"))
        shown = subprocess.run(["unzip", "-z", str(path)], capture_output=True).stdout
        self.assertIn(comment.replace(b"\r\n", b"\n").strip(), shown.replace(b"\r\n", b"\n"))
        self.assertEqual(subprocess.run(["zipinfo", str(path)], capture_output=True).returncode, 1 if empty else 0)
        self.assertEqual(zip_comment(path), comment)

    def assertFatal(self, run, message: str):
        self.assertEqual(run.code, 1, run.text)
        self.assertEqual(run.screen.text(FATAL_ROW).rstrip(), message)
        self.assertEqual(run.screen.attrs(1, FATAL_ROW, len(message)), [FATAL_ATTRIBUTE] * len(message))


class StampingTest(BatchTestCase):
    def stamp_all(self, *switches):
        for name in MANIFEST:
            self.corpus(name)
        before = {name: member_digests(self.dir / name) for name in ARCHIVES}
        run = self.vnl("*.*", *switches)
        self.assertEqual(run.code, 0, run.text)
        for name in ARCHIVES:
            with self.subTest(archive=name):
                self.assertEqual(member_digests(self.dir / name), before[name])
        return run

    def test_latest_stamps_every_archive_and_dates_it_by_its_newest_member(self):
        self.stamp_all()
        for name in ARCHIVES:
            with self.subTest(archive=name):
                path = self.dir / name
                self.assertReadersAgree(path, COMMENT)
                expected = MANIFEST[name]["newest_dos"]
                if expected:
                    self.assertEqual(path.stat().st_mtime, dos_to_epoch(expected))
                else:  # no members: no valid date, which the host sets as 1 January 1980
                    self.assertEqual(path.stat().st_mtime, time.mktime((1980, 1, 1, 0, 0, 0, 0, 0, -1)))

    def test_a_program_without_the_self_extractor_mark_is_left_alone_only_as_EXE(self):
        # The lower-case name is an archive like any other: only "EXE" is tested for the mark.
        original = (CORPUS / "sfx-unmarked.exe").read_bytes()
        self.corpus("sfx-unmarked.exe", "UNMARKED.EXE")
        self.stamp_all()
        self.assertEqual((self.dir / "UNMARKED.EXE").read_bytes(), original)
        self.assertEqual(zip_comment(self.dir / "sfx-unmarked.exe"), COMMENT)
        log = (self.dir / "VNL.LOG").read_text(encoding="latin-1")
        self.assertIn("UNMARKED.EXE", log)
        self.assertNotIn("sfx-unmarked.exe", log)

    def test_strip_removes_every_comment_and_bytes_after_it(self):
        self.stamp_all("/S")
        for name in ARCHIVES:
            with self.subTest(archive=name):
                self.assertReadersAgree(self.dir / name, b"")
        appended = (self.dir / "appended.zip").read_bytes()
        self.assertEqual(appended[-22:-18], b"PK\x05\x06")

    def test_original_keeps_the_exact_modification_time(self):
        for name in ARCHIVES:
            self.corpus(name)
            os.utime(self.dir / name, ns=(1_000_000_000, 1_234_567_891_234_567_891))
        self.assertEqual(self.vnl("*.*", "/O").code, 0)
        for name in ARCHIVES:
            with self.subTest(archive=name):
                self.assertEqual((self.dir / name).stat().st_mtime_ns, 1_234_567_891_234_567_891)
                self.assertEqual(zip_comment(self.dir / name), COMMENT)

    def test_current_dates_each_archive_at_its_rewrite(self):
        path = self.corpus("infozip-deflate.zip")
        os.utime(path, (0, 0))
        started = time.time()
        self.assertEqual(self.vnl("/C").code, 0)
        self.assertGreaterEqual(path.stat().st_mtime, started - 2)
        self.assertLessEqual(path.stat().st_mtime, time.time() + 2)

    def test_rewriting_twice_gives_the_same_bytes(self):
        path = self.corpus("python-deflate.zip")
        self.assertEqual(self.vnl().code, 0)
        first = path.read_bytes()
        self.assertEqual(self.vnl().code, 0)
        self.assertEqual(path.read_bytes(), first)

    def test_upper_case_mask_finds_lower_case_names_and_the_mask_directory(self):
        sub = self.dir / "Files"
        sub.mkdir()
        (sub / "mixed.Zip").write_bytes((CORPUS / "infozip-store.zip").read_bytes())
        run = self.vnl("files/*.zip")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(zip_comment(sub / "mixed.Zip"), COMMENT)


class BadInputTest(BatchTestCase):
    def test_files_that_cannot_be_rewritten_stay_byte_for_byte(self):
        record = b"PK\x05\x06" + bytes(18)
        cases = {
            "EMPTY.ZIP": b"",
            "SHORT.ZIP": b"PK\x05",
            "CUT.ZIP": b"PK\x05\x06" + bytes(10),
            "NOSIG.ZIP": b"just some text, no archive at all" * 10,
            "SETUP.EXE": record,  # an empty archive, but no program mark
            "MARK0.EXE": b"PKWARE Inc." + record,  # the mark only at offset 0
            "MARKCASE.EXE": b"MZ PKWARE INC." + record,
        }
        for name, data in cases.items():
            self.write(name, data)
        readonly = self.corpus("infozip-store.zip", "READONLY.ZIP")
        readonly.chmod(stat.S_IRUSR | stat.S_IRGRP)
        before = {p.name: p.read_bytes() for p in self.dir.iterdir() if p.name not in ("COMMENT.TXT", "VNL.CFG")}
        mtimes = {p.name: p.stat().st_mtime_ns for p in self.dir.iterdir()}
        run = self.vnl("*.*")
        self.assertEqual(run.code, 0, run.text)
        for name, data in before.items():
            with self.subTest(file=name):
                self.assertEqual((self.dir / name).read_bytes(), data)
                self.assertEqual((self.dir / name).stat().st_mtime_ns, mtimes[name])
        log = (self.dir / "VNL.LOG").read_text(encoding="latin-1")
        for name in before:
            self.assertIn(name, log)

    def test_only_regular_files_are_handed_to_the_rewrite(self):
        (self.dir / "DIR.ZIP").mkdir()
        os.mkfifo(self.dir / "PIPE.ZIP")
        outside = self.dir / "outside"
        outside.mkdir()
        target = outside / "target.zip"
        target.write_bytes((CORPUS / "infozip-store.zip").read_bytes())
        (self.dir / "LINK.ZIP").symlink_to(target)
        self.corpus("infozip-store.zip", "REAL.ZIP")
        run = self.vnl()
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(target.read_bytes(), (CORPUS / "infozip-store.zip").read_bytes())
        self.assertEqual(zip_comment(self.dir / "REAL.ZIP"), COMMENT)
        self.assertIsNotNone(run.screen.find("1 Files were processed"))

    def test_a_signature_inside_the_old_comment_leaves_the_archive_alone(self):
        # Info-ZIP and Python take the signature in the comment for the end, the others not.
        path = self.corpus("infozip-store.zip", "TRAP.ZIP")
        with zipfile.ZipFile(path, "a") as z:
            z.comment = b"look: PK\x05\x06" + bytes(18) + b" and more text after it"
        before = path.read_bytes()
        run = self.vnl()
        self.assertEqual(run.code, 0)
        self.assertEqual(path.read_bytes(), before)
        self.assertIn("TRAP.ZIP", (self.dir / "VNL.LOG").read_text(encoding="latin-1"))


class FatalStopTest(BatchTestCase):
    def test_no_matching_archive_names_the_mask_by_its_shape(self):
        for args, message in [
            ((), "Nothing to do.  Don't see any .ZIP files!"),
            (("foo",), "Nothing to do.  Don't see FOO.ZIP!"),
            (("A*.ARC",), "Nothing to do.  Don't see any A*.ARC files!"),
        ]:
            with self.subTest(args=args):
                run = self.vnl(*args)
                self.assertFatal(run, message)
                self.assertIn(message, run.text)

    def test_an_unreadable_comment_file_stops_before_any_archive_is_touched(self):
        archive = self.corpus("infozip-store.zip")
        original = archive.read_bytes()
        big = b"x" * 65536
        signed = b"hello PK\x05\x06 world"
        # The comment length in front of the comment and its first bytes spell the signature.
        spelled_by_both_length_bytes = b"\x05\x06" + b"s" * (0x4B50 - 2)
        spelled_by_the_high_length_byte = b"\x4B\x05\x06" + b"s" * (0x5012 - 3)
        self.write("SUB/x", b"")
        for name, data in [
            ("MISSING.TXT", None),
            ("BIG.TXT", big),
            ("SIGNED.TXT", signed),
            ("SPELLED1.TXT", spelled_by_both_length_bytes),
            ("SPELLED2.TXT", spelled_by_the_high_length_byte),
            ("SUB", None),  # a directory
        ]:
            with self.subTest(comment=name):
                if data is not None:
                    self.write(name, data)
                self.write("VNL.CFG", f"COMMENTFILE={name}\r\n")
                run = self.vnl()
                self.assertFatal(run, f"Unable to read ZIP Comment File {name}!")
                self.assertEqual(archive.read_bytes(), original)

    def test_a_comment_whose_length_field_comes_near_the_signature_is_stamped(self):
        archive = self.corpus("infozip-store.zip")
        for comment in (b"\x05\x07" + b"s" * (0x4B50 - 2), b"\x4B\x05\x07" + b"s" * (0x5012 - 3),
                        b"\x05\x06" + b"s" * (0x4B51 - 2)):
            with self.subTest(length=len(comment)):
                self.write("COMMENT.TXT", comment)
                self.assertEqual(self.vnl().code, 0)
                self.assertReadersAgree(archive, comment)

    def test_strip_mode_never_opens_the_comment_file(self):
        self.write("VNL.CFG", "COMMENTFILE=NOWHERE.TXT\r\n")
        self.corpus("infozip-commented.zip")
        self.assertEqual(self.vnl("/S").code, 0)

    def test_an_empty_comment_file_stamps_an_empty_comment(self):
        self.write("COMMENT.TXT", b"")
        path = self.corpus("infozip-commented.zip")
        self.assertEqual(self.vnl().code, 0)
        self.assertReadersAgree(path, b"")

    def test_a_directory_the_walk_cannot_finish_no_longer_stops_the_run(self):
        # The last central entry's comment runs past the end of the file: that archive is a
        # failed one, found before it is written, and the batch goes on.
        path = self.corpus("infozip-store.zip", "A.ZIP")
        data = bytearray(path.read_bytes())
        end = data.rfind(b"PK\x05\x06")
        size, offset = struct.unpack_from("<II", data, end + 12)
        last = data.rfind(b"PK\x01\x02", offset, end)
        struct.pack_into("<H", data, last + 32, 60000)
        path.write_bytes(bytes(data))
        self.corpus("infozip-store.zip", "B.ZIP")
        run = self.vnl("/L")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(path.read_bytes(), bytes(data))
        self.assertEqual(zip_comment(self.dir / "B.ZIP"), COMMENT)


class InterruptTest(BatchTestCase):
    def test_ctrl_break_ends_a_batch_at_the_next_output_with_no_archive_half_written(self):
        source = (CORPUS / "infozip-deflate.zip").read_bytes()
        names = [f"A{i:04}.ZIP" for i in range(1500)]
        for name in names:
            (self.dir / name).write_bytes(source)
        dump = self.dir / "screen.bin"
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_SCREEN_DUMP=str(dump), VNL_HOME=str(self.dir))
        first = self.dir / names[0]
        before = written_facts(first)
        proc = subprocess.Popen([BINARY], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        while written_facts(first) == before and time.time() < deadline and proc.poll() is None:
            time.sleep(0.001)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        if proc.returncode == 0:
            self.skipTest("the batch finished before the interrupt arrived")
        self.assertEqual(proc.returncode, 255)
        self.assertIn("^C", out.decode("utf-8", "replace"))
        raw = dump.read_bytes()
        rows = len(raw) // 160
        bottom = bytes(raw[(rows - 1) * 160 + i * 2] for i in range(80)).decode("latin-1")
        self.assertRegex(bottom, r"Commenting File \d+ of 1500")
        for name in names:
            comment = zip_comment(self.dir / name)
            self.assertIn(comment, (b"", COMMENT))


if __name__ == "__main__":
    unittest.main()
