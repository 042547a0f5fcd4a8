"""Archives past 2 GiB and 4 GiB, stamped, stripped and dated as small ones are. They are
sparse (sparse_zip.py): a member of zeros over a file hole, so each takes a few hundred KB
of disk; nobody reads the hole."""
import io
import os
import shutil
import struct
import subprocess
import time
import zipfile

import sparse_zip
from sparse_zip import GiB
from vnlrun import ScratchTestCase

COMMENT = b"\r\n  Stamped by the big-file board\r\n" + b"=" * 900 + b"\r\n"
WINDOW = 256 * 1024  # real bytes below the end record that must come through unchanged
MOST_DISK = 4 << 20  # an archive VNL has edited still holds its hole


def small_archive(comment: bytes = b"", overlong: bool = False) -> bytes:
    """A small archive made by zipfile; overlong: its comment length says 0xFFFF, as in a copy
    cut short, so that it reaches over whatever follows it."""
    made = io.BytesIO()
    with zipfile.ZipFile(made, "w") as z:
        z.writestr(zipfile.ZipInfo("INNER.TXT", (2001, 2, 3, 4, 5, 6)), b"an archive inside")
        z.comment = comment
    data = bytearray(made.getvalue())
    if overlong:
        struct.pack_into("<H", data, data.rfind(b"PK\x05\x06") + 20, 0xFFFF)
    return bytes(data)


# name: how it is made. Sizes are the whole file's.
CASES = {
    "A2G1.ZIP": dict(size=2 * GiB + 1),
    "A2G1Z64.ZIP": dict(size=2 * GiB + 1, zip64=True),
    "A4GM1.ZIP": dict(size=4 * GiB - 1),
    "A4GM1Z64.ZIP": dict(size=4 * GiB - 1, zip64=True),
    "A4GP1.ZIP": dict(size=4 * GiB + 1),  # the end record straddles 4 GiB
    "A4GP1Z64.ZIP": dict(size=4 * GiB + 1, zip64=True),
    # The directory begins below 4 GiB and the end record lies above it, all in 32 bits.
    "A4GDIR.ZIP": dict(size=4 * GiB + 1024, member_comment=b"m" * 2000),
    # Directory, end records and the newest member's header past 4 GiB, a member over 4 GiB.
    "A6G.ZIP": dict(size=6 * GiB, zip64=True, newest_last=True),
    "A6GSFX.EXE": dict(size=6 * GiB, zip64=True, newest_last=True, stub=sparse_zip.STUB),
    # Records below the real one that a reader could take for the end: an archive as the
    # newest member whose comment length reaches over the real record, and an archive held in
    # the real comment (the one every reader takes). Left as they are: LEFT_ALONE.
    "A6GINNER.ZIP": dict(size=6 * GiB, zip64=True, newest_last=True, last=small_archive(overlong=True)),
    "A6GHELD.ZIP": dict(size=6 * GiB, zip64=True, newest_last=True, comment=small_archive(b"held")),
    # A stub put in front later: every offset counts from the stub's end.
    "A6GCAT.EXE": dict(size=6 * GiB, zip64=True, newest_last=True, stub=sparse_zip.STUB, adjusted=False),
}
LEFT_ALONE = {"A6GINNER.ZIP", "A6GHELD.ZIP"}


def listing(archive: zipfile.ZipFile) -> list:
    return [(i.filename, i.file_size, i.CRC, i.date_time, i.header_offset) for i in archive.infolist()]


def epoch_of(packed: int) -> float:
    date, tm = packed >> 16, packed & 0xFFFF
    parts = (1980 + (date >> 9), (date >> 5) & 15, date & 31, tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)
    return time.mktime(parts + (0, 0, -1))


def date_text(packed: int) -> str:
    """The result line's form of a packed date: MM/DD/YY  hh:mm am."""
    t = time.localtime(epoch_of(packed))
    return time.strftime("%m/%d/%y  %I:%M ", t) + ("am" if t.tm_hour < 12 else "pm")


class LargeArchiveTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        free = shutil.disk_usage(self.dir).free
        if free < 200 << 20:
            self.skipTest("no room for the archives' real bytes")
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")
        self.layouts, self.kept, self.directories, self.records = {}, {}, {}, {}
        for name, how in CASES.items():
            path = self.dir / name
            self.layouts[name] = sparse_zip.make(path, **how)
            if path.stat().st_blocks * 512 > MOST_DISK:
                self.skipTest("the scratch file system keeps no holes")
            self.kept[name] = (self.head(name), self.below_end(name))
            self.records[name] = self.record_and_comment(name)
            # zipfile takes an archive held in the comment for the archive: the directory is
            # read from a twin without the comment.
            twin = self.dir / "TWIN.TMP"
            comment = how.get("comment", b"")
            sparse_zip.make(twin, **{**how, "size": how["size"] - len(comment), "comment": b""})
            with zipfile.ZipFile(twin) as z:
                self.directories[name] = listing(z)
            twin.unlink()

    def head(self, name: str) -> bytes:
        with open(self.dir / name, "rb") as f:
            return f.read(WINDOW)

    def below_end(self, name: str) -> bytes:
        """The real bytes up to the end record's signature and the signature itself."""
        layout = self.layouts[name]
        with open(self.dir / name, "rb") as f:
            f.seek(layout.end_at - WINDOW)
            return f.read(WINDOW + 4)

    def record_and_comment(self, name: str) -> bytes:
        with open(self.dir / name, "rb") as f:
            f.seek(self.layouts[name].end_at)
            return f.read()

    def assertEditedAsSmallOnes(self, run, comment: bytes):
        """Every archive holds the comment behind its own end record, its other bytes as they
        were, its hole still a hole, and zipfile and unzip -l read its directory and comment."""
        self.assertEqual(run.code, 0, run.text)
        self.assertIn(f"               {len(LEFT_ALONE)} errors detected.", run.text)
        for name, layout in self.layouts.items():
            with self.subTest(archive=name):
                path = self.dir / name
                if name in LEFT_ALONE:
                    self.assertIn(f"{name.ljust(13, '-')}> Error Commenting! ", run.text)
                    self.assertEqual(path.stat().st_size, layout.size)
                    self.assertEqual((self.head(name), self.below_end(name)), self.kept[name])
                    self.assertEqual(self.record_and_comment(name), self.records[name])
                    continue
                self.assertIn(f"{name.ljust(13, '-')}> Commented! ", run.text)
                self.assertEqual(path.stat().st_size, layout.end_at + 22 + len(comment))
                self.assertLess(path.stat().st_blocks * 512, MOST_DISK)
                self.assertEqual((self.head(name), self.below_end(name)), self.kept[name])
                with zipfile.ZipFile(path) as z:
                    self.assertEqual(z.comment, comment)
                    self.assertEqual(listing(z), self.directories[name])
                listed = subprocess.run(["unzip", "-l", str(path)], capture_output=True)
                # unzip warns (status 1) of the bytes in front of an archive whose offsets count
                # from its stub's end, and lists it all the same.
                self.assertEqual(listed.returncode, 0 if CASES[name].get("adjusted", True) else 1, listed.stderr)
                for member in layout.names:
                    self.assertIn(member.encode(), listed.stdout)
                shown = subprocess.run(["unzip", "-z", str(path)], capture_output=True).stdout
                self.assertIn(comment.replace(b"\r\n", b"\n").strip(), shown.replace(b"\r\n", b"\n"))

    def test_stamped_and_dated_by_the_newest_member(self):
        run = self.vnl("A*.*")
        self.assertEditedAsSmallOnes(run, COMMENT)
        for name, layout in self.layouts.items():
            if name in LEFT_ALONE:
                continue
            with self.subTest(archive=name):
                self.assertEqual(os.stat(self.dir / name).st_mtime, epoch_of(layout.newest))
                self.assertIn(f"=> {date_text(layout.newest)}", run.text.split(name.ljust(13, "-"))[1].splitlines()[0])

    def test_stripped_keeping_the_original_date(self):
        self.assertEqual(self.vnl("A*.*", "/C").code, 0)  # a comment to take out
        for name in self.layouts:
            os.utime(self.dir / name, ns=(1_600_000_000_123_456_789, 1_600_000_001_987_654_321))
        run = self.vnl("A*.*", "/S", "/O")
        self.assertEditedAsSmallOnes(run, b"")
        for name in self.layouts:
            with self.subTest(archive=name):
                self.assertEqual(os.stat(self.dir / name).st_mtime_ns, 1_600_000_001_987_654_321)

    def test_stamped_and_dated_now(self):
        before = time.time()
        run = self.vnl("A*.*", "/C")
        self.assertEditedAsSmallOnes(run, COMMENT)
        for name in set(self.layouts) - LEFT_ALONE:
            with self.subTest(archive=name):
                self.assertGreaterEqual(os.stat(self.dir / name).st_mtime, int(before))
                self.assertLessEqual(os.stat(self.dir / name).st_mtime, time.time())

    def test_stamped_twice_gives_the_same_bytes(self):
        self.assertEqual(self.vnl("A*.*", "/C").code, 0)
        once = {name: self.below_end(name) for name in self.layouts}
        self.assertEditedAsSmallOnes(self.vnl("A*.*", "/C"), COMMENT)
        for name in self.layouts:
            self.assertEqual(self.below_end(name), once[name], name)

    def test_a_write_past_the_file_size_limit_leaves_each_archive_as_it_was(self):
        # Below the new end of every archive of 4 GiB or more: their new tails cannot be written.
        limit = 4 * GiB + 512
        before = {name: os.stat(self.dir / name).st_mtime_ns for name in self.layouts}
        run = self.vnl("A*.*", prefix=("prlimit", f"--fsize={limit}"))
        self.assertEqual(run.code, 0, run.text)
        log = (self.dir / "VNL.LOG").read_text(errors="replace")
        for name, layout in self.layouts.items():
            with self.subTest(archive=name):
                path = self.dir / name
                if layout.end_at + 22 + len(COMMENT) <= limit:
                    self.assertIn(f"{name.ljust(13, '-')}> Commented! ", run.text)
                    continue
                self.assertIn(f"{name.ljust(13, '-')}> Error Commenting! ", run.text)
                self.assertIn(f"error commenting {path}", log)
                self.assertEqual(path.stat().st_size, layout.size)
                self.assertEqual(os.stat(path).st_mtime_ns, before[name])
                self.assertEqual((self.head(name), self.below_end(name)), self.kept[name])
                self.assertEqual(self.record_and_comment(name), self.records[name])


class LargeCommentFileTest(ScratchTestCase):
    def test_a_comment_file_past_4_gib_is_not_taken_for_its_last_bytes(self):
        # 4 GiB + 40 bytes: its size's low 32 bits would pass for a comment of 40 bytes.
        small = self.dir / "SMALL.ZIP"
        sparse_zip.make(small, 64 * 1024)
        original = small.read_bytes()
        with open(self.dir / "HUGE.TXT", "wb") as f:
            f.truncate(4 * GiB + 40)
        self.write("VNL.CFG", "COMMENTFILE=HUGE.TXT\r\n")
        run = self.vnl()
        self.assertEqual(run.code, 1, run.text)
        self.assertIn("Unable to read ZIP Comment File HUGE.TXT!", run.text)
        self.assertEqual(small.read_bytes(), original)


if __name__ == "__main__":
    import unittest
    unittest.main()
