"""What one upload can cost a run: an archive the account may write but not date is a
failed archive found before it is written, and the batch goes on; a sparse file of a
tebibyte, sorted first, is passed by as quickly as a small one."""
import os
import shutil
import subprocess
import time
import unittest
import zipfile

from vnlrun import ScratchTestCase

COMMENT = b"\r\n  Stamped by the rights board\r\n"
OWNER = 1234
GROUP = 4321
JOB = 4322  # the account that runs the job, a member of the files' group
TiB = 1 << 40


def make_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("member.txt", (2021, 3, 4, 5, 6, 8)), b"member\n")
    return path


class LeastPrivilegeTest(ScratchTestCase):
    """Files owned by another user, group-writable, the running account in their group."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as another account")
        self.dir.chmod(0o777)
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")
        for name in ("COMMENT.TXT", "VNL.CFG"):
            os.chown(self.dir / name, JOB, JOB)
        self.archives = [make_zip(self.dir / name) for name in ("A.ZIP", "B.ZIP")]
        for path in self.archives:
            os.chown(path, OWNER, GROUP)
            path.chmod(0o664)
            os.utime(path, (1_000_000_000, 1_000_000_000))

    def run_as_job(self, *args):
        prefix = ["setpriv", f"--reuid={JOB}", f"--regid={JOB}", f"--groups={GROUP}", "--inh-caps=-all"]
        dump = self.dir / "screen.bin"
        dump.touch()
        os.chown(dump, JOB, JOB)
        return self.vnl(*args, prefix=prefix, env={"VNL_HOME": str(self.dir)})

    def test_each_date_mode_needs_its_own_rights(self):
        for mode, stamped in (("/L", False), ("/O", False), ("/C", True)):
            with self.subTest(mode=mode):
                before = {path: path.read_bytes() for path in self.archives}
                run = self.run_as_job(mode)
                self.assertEqual(run.code, 0, run.stderr)
                for path in self.archives:
                    if stamped:
                        with zipfile.ZipFile(path) as z:
                            self.assertEqual(z.comment, COMMENT)
                    else:
                        self.assertEqual(path.read_bytes(), before[path])
                        self.assertEqual(path.stat().st_mtime, 1_000_000_000)
                        self.assertIn(path.name.ljust(13, "-") + "> Error Commenting!", run.text)
                (self.dir / "VNL.LOG").unlink(missing_ok=True)


class SparseUploadTest(ScratchTestCase):
    """A file of 1 TiB that holds nothing (no record; a zip64 record claiming the whole file
    as its directory), sorted first, beside an honest archive."""

    def setUp(self):
        super().setUp()
        self.write("COMMENT.TXT", COMMENT)
        self.write("VNL.CFG", "COMMENTFILE=COMMENT.TXT\r\n")

    def sparse(self, name: str, tail: bytes = b"", head: bytes = b""):
        path = self.dir / name
        with open(path, "wb") as f:
            f.write(head)
            f.truncate(TiB - len(tail))
            f.seek(TiB - len(tail))
            f.write(tail)
        if path.stat().st_blocks * 512 > 1 << 20:
            self.skipTest("the scratch file system keeps no holes")
        return path

    def zip64_claiming_everything(self) -> bytes:
        directory_end = TiB - 22 - 20 - 56
        record = (b"PK\x06\x06" + (44).to_bytes(8, "little") + (45).to_bytes(2, "little") * 2 + bytes(8) +
                  (1 << 30).to_bytes(8, "little") * 2 + directory_end.to_bytes(8, "little") + bytes(8))
        locator = b"PK\x06\x07" + bytes(4) + directory_end.to_bytes(8, "little") + (1).to_bytes(4, "little")
        plain = b"PK\x05\x06" + bytes(4) + b"\xff\xff" * 2 + b"\xff\xff\xff\xff" * 2 + bytes(2)
        return record + locator + plain

    def test_a_tebibyte_of_nothing_is_passed_by_and_the_honest_archive_stamped(self):
        for name, tail in (("0NONE.ZIP", b""), ("0NONE.EXE", b""), ("0Z64.ZIP", self.zip64_claiming_everything()),
                           ("0Z64.EXE", self.zip64_claiming_everything())):
            with self.subTest(file=name):
                sparse = self.sparse(name, tail)
                honest = make_zip(self.dir / "1GOOD.ZIP")
                started = time.monotonic()
                run = self.vnl("*.ZIP", "*.EXE", timeout=60)
                took = time.monotonic() - started
                self.assertEqual(run.code, 0, run.text)
                self.assertIn("1 error detected.", run.text, f"took {took:.2f} s")
                with zipfile.ZipFile(honest) as z:
                    self.assertEqual(z.comment, COMMENT)
                self.assertEqual(sparse.stat().st_size, TiB)
                sparse.unlink()
                honest.unlink()
                (self.dir / "VNL.LOG").unlink(missing_ok=True)

    def test_a_program_stub_of_a_tebibyte_is_searched_for_its_mark_in_its_data_only(self):
        archive = make_zip(self.dir / "part.zip").read_bytes()
        (self.dir / "part.zip").unlink()
        for name, head, stamped in (("0PLAIN.EXE", b"MZ no mark", False),
                                    ("0SFX.EXE", b"MZ (C) PKWARE Inc. program", True)):
            with self.subTest(file=name):
                sparse = self.sparse(name, archive, head)
                run = self.vnl("*.EXE", timeout=60)
                self.assertEqual(run.code, 0, run.text)
                with zipfile.ZipFile(sparse) as z:
                    self.assertEqual(z.comment, COMMENT if stamped else b"")
                sparse.unlink()
                (self.dir / "VNL.LOG").unlink(missing_ok=True)


if __name__ == "__main__":
    unittest.main()
