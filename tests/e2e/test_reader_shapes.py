"""Files whose end readers could take in more than one way, each run as the first and as a
later archive of a batch and read before and after by every reader the machine has
(zipfile, unzip; 7-Zip and bsdtar where installed). After a run each file is either
rewritten, every reader that listed it listing the same members and the new comment, or
byte for byte as it was, with a red line and a log line; the honest archive beside it is
stamped either way."""
import io
import random
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from vnlrun import ScratchTestCase

COMMENT = b"\r\n  Stamped by the shapes board\r\n"
RED_LINE = "> Error Commenting! "


def lfh(name, data):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x6000, 0x2B21, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data


def cdh(name, data, offset, comment=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x31E, 20, 0, 0, 0x6000, 0x2B21, zlib.crc32(data), len(data),
                       len(data), len(name), 0, len(comment), 0, 0, 0o100644 << 16, offset) + name + comment


def eocd(entries, size, offset, comment=b"", length=None):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, size, offset,
                       len(comment) if length is None else length) + comment


def made(members, comment=b""):
    """An honest archive made by zipfile, stored members."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (2020, 5, 6, 7, 8, 10)), data)
        z.comment = comment
    return out.getvalue()


def plain():
    return made([("a.txt", b"alpha\n" * 50), ("b.txt", b"beta\n")])


def program_with_signature():
    # A program's code that holds the four bytes: no central directory ends there.
    rng = random.Random(7)
    return b"MZ" + rng.randbytes(40000) + b"PK\x05\x06" + rng.randbytes(17000)


def random_with_signature():
    rng = random.Random(11)
    return rng.randbytes(3000) + b"PK\x05\x06" + rng.randbytes(500)


def random_with_an_empty_record():
    # Every reader reads an empty archive here; what follows its record is cut, as data
    # appended to any archive is.
    rng = random.Random(13)
    return rng.randbytes(3000) + eocd(0, 0, 0) + rng.randbytes(500)


def stub_holding_a_whole_archive():
    # The shape of a stub whose offsets were never adjusted, its last stored member a whole
    # archive with offsets from the file's start.
    stub = b"\0" * 64
    at = 64 + 30 + 5
    inner_local = lfh(b"evil.exe", b"MZ\n")
    inner_central = cdh(b"evil.exe", b"MZ\n", at)
    inner = inner_local + inner_central + eocd(1, len(inner_central), at + len(inner_local))
    body = lfh(b"x.bin", inner)
    central = cdh(b"x.bin", inner, 0)
    return stub + body + central + eocd(1, len(central), len(body))


def stored_inner_reaching_over():
    # The last stored member is an archive whose comment length reaches over the outer record.
    inner = bytearray(made([("inner.txt", b"inner")]))
    struct.pack_into("<H", inner, len(inner) - 2, 0xFFFF)
    return made([("first.txt", b"first"), ("inner.zip", bytes(inner))])


def empty_record_appended():
    return plain() + eocd(0, 0, 0)


def comment_holding_an_archive():
    return made([("real.txt", b"the real member")], made([("held.txt", b"held in the comment")]))


def two_archives():
    return made([("one.txt", b"the first archive")]) + made([("two.txt", b"the second archive")])


def comment_holding_member_data():
    # The member's local header and data lie behind the end record, in its comment.
    data = b"member data kept in the comment\n"
    central = cdh(b"c.txt", data, 0)
    # Offsets count from the stub in front of the directory: base = 0, local header at 0 + base.
    local = lfh(b"c.txt", data)
    record_at = len(central)
    return central + eocd(1, len(central), 0, local)[:20] + struct.pack("<H", len(local)) + local, record_at


def junk_behind(count):
    return plain() + bytes(count)


def count_above_headers():
    data = bytearray(plain())
    end = data.rfind(b"PK\x05\x06")
    struct.pack_into("<HH", data, end + 8, 3, 3)
    return bytes(data)


def cut_short_signature_in_comment():
    return made([("real.txt", b"the real member")], b"a comment that ends in PK\x05\x06\x00\x00")


def zip64_disagreeing():
    # A zip64 end record and locator in front of a plain record whose counts differ.
    central_at = 0
    local = lfh(b"z.txt", b"zip64 member")
    central = cdh(b"z.txt", b"zip64 member", central_at)
    start = len(local)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central), start)
    locator = struct.pack("<IIQI", 0x07064B50, 0, start + len(central), 1)
    return local + central + record + locator + eocd(1, len(central), start)


def empty_archive():
    return eocd(0, 0, 0)


def with_stub(data):
    return b"MZ stub of a self-extracting program, (C) PKWARE Inc. " + b"\x90" * 600 + data


def comment_of(length):
    return plain()[:-2] + struct.pack("<H", length) + b"c" * length


# name, maker, rewritten (True) or left alone (False)
SHAPES = [
    ("PLAIN", plain, True),
    ("PROGRAM", program_with_signature, False),
    ("RANDOM", random_with_signature, False),
    ("RANDEMPTY", random_with_an_empty_record, True),
    ("STUBWHOLE", stub_holding_a_whole_archive, True),
    ("INNERREACH", stored_inner_reaching_over, False),
    ("EMPTYTAIL", empty_record_appended, False),
    ("HELD", comment_holding_an_archive, False),
    ("TWO", two_archives, False),
    ("JUNK60K", lambda: junk_behind(60000), True),
    ("JUNK70K", lambda: junk_behind(70000), False),
    ("COUNT", count_above_headers, False),
    ("CUTSIG", cut_short_signature_in_comment, False),
    ("Z64BAD", zip64_disagreeing, False),
    ("EMPTY", empty_archive, True),
    ("LONGCMT", lambda: comment_of(60000), True),
    # A program in front: with the mark it is a self-extractor, without it (as .EXE) not.
    ("SFXEXE", lambda: with_stub(plain()), True),
    ("NOMARKEXE", lambda: b"MZ no mark here" + b"\x90" * 600 + plain(), False),
    ("STUBZIP", lambda: b"MZ no mark here" + b"\x90" * 600 + plain(), True),
]


def members_zipfile(path):
    try:
        with zipfile.ZipFile(path) as z:
            return sorted((i.filename, i.CRC, i.file_size) for i in z.infolist()), z.comment
    except Exception:  # noqa: BLE001 - any refusal is "does not read it"
        return None, None


def members_unzip(path):
    listed = subprocess.run(["unzip", "-Z1", str(path)], capture_output=True)
    if listed.returncode not in (0, 1):
        return None
    return sorted(listed.stdout.decode("latin-1").splitlines())


def members_7z(path):
    listed = subprocess.run(["7z", "l", "-slt", "-ba", str(path)], capture_output=True)
    if listed.returncode != 0:
        return None
    return sorted(line[7:] for line in listed.stdout.decode("latin-1").splitlines() if line.startswith("Path = "))


def members_bsdtar(path):
    listed = subprocess.run(["bsdtar", "-tf", str(path)], capture_output=True)
    if listed.returncode != 0:
        return None
    return sorted(listed.stdout.decode("latin-1").splitlines())


READERS = {"unzip": members_unzip}
if shutil.which("7z"):
    READERS["7z"] = members_7z
if shutil.which("bsdtar"):
    READERS["bsdtar"] = members_bsdtar


def views(path):
    listing, comment = members_zipfile(path)
    seen = {"zipfile": listing}
    for reader, view in READERS.items():
        seen[reader] = view(path)
    return seen, comment


class ReaderShapesTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        if shutil.which("unzip") is None:
            self.skipTest("unzip is not installed")
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")

    def check_batch(self, shape_name, data, rewritten, first: bool):
        extension = ".EXE" if shape_name.endswith("EXE") else ".ZIP"
        shape = self.dir / (("0" if first else "9") + shape_name[:8] + extension)
        honest = self.dir / ("5GOOD.ZIP")
        shape.write_bytes(data)
        honest.write_bytes(plain())
        before, _ = views(shape)
        run = self.vnl("*.ZIP", "*.EXE", "/L")
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(members_zipfile(honest)[1], COMMENT, "the honest archive beside it")
        log = self.dir / "VNL.LOG"
        logged = log.exists() and shape.name in log.read_text(encoding="latin-1")
        line = next(row for row in run.text.splitlines() if row.startswith(shape.name[:11]))
        if shape.read_bytes() == data:
            self.assertFalse(rewritten, f"{shape_name} was left alone: {line}")
            self.assertIn(RED_LINE, line)
            self.assertTrue(logged)
        else:
            self.assertTrue(rewritten, f"{shape_name} was rewritten")
            self.assertNotIn(RED_LINE, line)
            after, comment = views(shape)
            for reader, listing in before.items():
                if listing is not None:
                    self.assertEqual(after[reader], listing, f"{reader} lists other members")
            if before["zipfile"] is not None:
                self.assertEqual(comment, COMMENT)
            shown = subprocess.run(["unzip", "-z", str(shape)], capture_output=True).stdout
            self.assertIn(COMMENT.strip(), shown.replace(b"\n", b"\r\n"))
        for path in [*self.dir.glob("*.ZIP"), *self.dir.glob("*.EXE")]:
            path.unlink()
        log.unlink(missing_ok=True)

    def test_every_shape_as_first_and_later_archive(self):
        for name, maker, rewritten in SHAPES:
            data = maker()
            for first in (True, False):
                with self.subTest(shape=name, first=first):
                    self.check_batch(name, data, rewritten, first)

    def test_a_comment_holding_member_data_is_not_overwritten(self):
        data, _ = comment_holding_member_data()
        for first in (True, False):
            with self.subTest(first=first):
                self.check_batch("MEMBERDATA", data, False, first)


class LongCommentTest(ScratchTestCase):
    """libarchive's seekable reader finds the end record only in a file's last 16 KiB: a
    longer comment is stamped, and the run says so once on standard error. (bsdtar falls
    back to reading the members from the front, so it lists these archives either way.)"""

    def test_a_comment_past_libarchives_reach_is_stamped_and_named_once(self):
        for length, warned in ((16361, False), (16362, True)):
            with self.subTest(length=length):
                comment = b"L" * length
                self.write("COMMENT.TXT", comment)
                self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")
                for name in ("A.ZIP", "B.ZIP"):
                    self.write(name, plain())
                run = self.vnl()
                self.assertEqual(run.code, 0, run.text)
                said = run.stderr.decode().splitlines()
                self.assertEqual(sum("16361 bytes" in line for line in said), 1 if warned else 0, said)
                for name in ("A.ZIP", "B.ZIP"):
                    self.assertEqual(members_zipfile(self.dir / name)[1], comment)


if __name__ == "__main__":
    unittest.main()
