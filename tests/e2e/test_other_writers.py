"""Other processes at the same archives: two runs of vnl at once over one directory, an upload
that is still being written, an archive another process has locked or holds open. Every
archive ends as the old one or a new one; one held elsewhere is a failed archive (a red line,
a log line) left byte for byte as it was. VNL_RELIABILITY_LONG=1 runs the rounds long."""
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

from test_reliability import (ERROR_LINE, LONG, OK_LINE, RED, ReliabilityTestCase, environment, log_names,
                              make_batch, panel_lines, unzip_test_all)
from vnlrun import BINARY

ROUNDS = 3000 if LONG else 300
ARCHIVES = 24
COMMENTS = {"A.CFG": b"\r\n  The A board stamps this one\r\n" * 20, "B.CFG": b"B board", "S.CFG": b""}

# A process that holds a file: it opens it (and locks it, or writes part of it), says so on
# standard output, and lets go when a line comes on standard input.
HOLDER = r"""
import fcntl, os, sys
path, how = sys.argv[1], sys.argv[2]
if how == "write":
    data = open(sys.argv[3], "rb").read()
    cut = int(sys.argv[4])
    out = open(path, "wb")
    out.write(data[:cut])
    out.flush()
elif how == "append":
    import zipfile
    archive = zipfile.ZipFile(path, "a")
    archive.writestr("LATE.TXT", b"appended while vnl runs\n")
else:
    held = os.open(path, os.O_RDONLY)
    if how == "lock":
        fcntl.flock(held, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.readline()
if how == "write":
    out.write(data[cut:])
    out.close()
elif how == "append":
    archive.close()
"""


def end_record(data: bytes) -> int:
    return data.rfind(b"PK\x05\x06")


def result_lines(stdout: bytes) -> dict:
    """Each archive's outcome in a headless run's text: True for "Commented!"."""
    outcome = {}
    for line in stdout.decode("utf-8", "replace").splitlines():
        name = line.split("-", 1)[0].split(">", 1)[0].strip()
        if OK_LINE in line or ERROR_LINE in line:
            outcome[name] = OK_LINE in line
    return outcome


class TwoRunsTest(ReliabilityTestCase):
    def test_two_runs_at_once_leave_every_archive_old_or_new(self):
        archives = self.dir / "ARC"
        make_batch(archives, ARCHIVES, comments=(b"", b"o" * 3000))
        for config, comment in COMMENTS.items():
            self.write(config.replace(".CFG", ".TXT"), comment)
            self.write(config, b"COMMENTFILE=STRIP\r\n" if config == "S.CFG" else
                       b"COMMENTFILE=" + config.replace(".CFG", ".TXT").encode() + b"\r\n")
        env = environment(self.dir)
        pairs = [("A.CFG", "B.CFG"), ("A.CFG", "S.CFG"), ("B.CFG", "S.CFG"), ("B.CFG", "A.CFG")]
        held = {path.name: path.read_bytes() for path in archives.iterdir()}
        contested = 0
        for round_number in range(ROUNDS):
            first, second = pairs[round_number % len(pairs)]
            runs = [subprocess.Popen([BINARY, "ARC/*.ZIP", f"/CFG={config}", "/C"], cwd=self.dir, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    for config in (first, second)]
            outcomes = [result_lines(run.communicate(timeout=60)[0]) for run in runs]
            with self.subTest(round=round_number):
                self.assertEqual([run.returncode for run in runs], [0, 0])
                now = {path.name: path.read_bytes() for path in archives.iterdir()}
                self.assertEqual(set(now), set(held), "no archive vanished, none was added")
                for name, data in now.items():
                    end = end_record(data)
                    length, = struct.unpack_from("<H", data, end + 20)
                    self.assertEqual(length, len(data) - end - 22, f"{name}: the length field and the bytes differ")
                    with zipfile.ZipFile(io.BytesIO(data)) as z:
                        self.assertIsNone(z.testzip(), name)
                        comment = z.comment
                    stamped = [COMMENTS[config] for config, outcome in zip((first, second), outcomes)
                               if outcome.get(name)]
                    contested += len(stamped) < 2
                    if stamped:
                        self.assertIn(comment, stamped, f"{name}: not the comment of a run that stamped it")
                    else:
                        self.assertEqual(data, held[name], f"{name}: failed in both runs, yet changed")
                if round_number % 50 == 49 or round_number == ROUNDS - 1:
                    self.assertEqual(unzip_test_all(archives, now), [])
                held = now
        print(f"\n{contested} archive runs of {ROUNDS * ARCHIVES} met the other run", file=sys.stderr)


class HeldElsewhereTest(ReliabilityTestCase):
    def hold(self, path: Path, how: str, *args, prefix=()):
        """A holder process of path, once it holds it."""
        holder = subprocess.Popen([*prefix, sys.executable, "-c", HOLDER, str(path), how, *map(str, args)],
                                  cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(lambda: holder.poll() is not None or holder.kill())
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def release(self, holder):
        holder.communicate(b"go\n", timeout=30)
        self.assertEqual(holder.returncode, 0)

    def assertFailedAsItWas(self, run, path: Path, before: bytes):
        self.assertEqual(run.code, 0, run.text)
        self.assertEqual(path.read_bytes(), before)
        self.assertEqual(result_lines(run.stdout), {path.name: False}, run.text)
        if run.screen.raw:  # a run as another user cannot write the screen dump
            self.assertEqual([attribute for _, attribute in panel_lines(run)], [RED])
        self.assertIn(str(path), log_names(self.dir))

    def upload(self):
        """An Info-ZIP archive whose last member is a stored archive: its bytes and where its
        own central directory begins."""
        self.write("a.txt", b"inner member\n" * 30)
        self.write("data.txt", b"important data\n" * 40)
        subprocess.run("zip -q inner.zip a.txt && zip -q whole.zip data.txt inner.zip", shell=True, cwd=self.dir,
                       check=True)
        whole = (self.dir / "whole.zip").read_bytes()
        end = end_record(whole)
        directory, = struct.unpack_from("<I", whole, end + 16)
        self.assertGreater(whole.rfind(b"PK\x05\x06", 0, directory), 0, "no inner record in the member data")
        return whole, directory

    def test_an_upload_still_being_written_is_left_alone(self):
        whole, directory = self.upload()
        path = self.dir / "UP.ZIP"
        writer = self.hold(path, "write", self.dir / "whole.zip", directory)
        before = path.read_bytes()
        self.assertFailedAsItWas(self.run_vnl("UP.ZIP"), path, before)
        self.release(writer)
        self.assertEqual(path.read_bytes(), whole, "the upload ends as it was sent")
        self.assertEqual(unzip_test_all(self.dir, ["UP.ZIP"]), [])
        self.assertEqual(self.run_vnl("UP.ZIP").code, 0)
        self.assertStamped(path)

    def test_an_append_not_yet_closed_is_left_alone(self):
        path = self.corpus("infozip-store.zip", "APP.ZIP")
        path.chmod(0o644)
        appender = self.hold(path, "append")
        before = path.read_bytes()
        self.assertFailedAsItWas(self.run_vnl("APP.ZIP"), path, before)
        self.release(appender)
        with zipfile.ZipFile(path) as z:
            self.assertIn("LATE.TXT", z.namelist())
            self.assertIsNone(z.testzip())
        self.assertEqual(self.run_vnl("APP.ZIP").code, 0)
        self.assertStamped(path)

    def test_an_archive_locked_or_open_elsewhere_is_left_alone(self):
        for how in ("lock", "read"):
            with self.subTest(how):
                path = self.corpus("infozip-commented.zip", f"{how.upper()}.ZIP")
                path.chmod(0o644)
                before = path.read_bytes()
                holder = self.hold(path, how)
                self.assertFailedAsItWas(self.run_vnl(path.name), path, before)
                self.release(holder)
                self.assertEqual(self.run_vnl(path.name).code, 0)
                self.assertStamped(path)

    def test_without_a_lease_a_lock_still_keeps_the_archive(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run vnl as a user who may not take a lease")
        # nobody may write the archive but does not own it: the host grants no lease.
        self.dir.chmod(0o777)
        path = self.corpus("infozip-commented.zip", "LOCKED.ZIP")
        path.chmod(0o666)
        before = path.read_bytes()
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        holder = self.hold(path, "lock")
        self.assertFailedAsItWas(self.run_vnl("LOCKED.ZIP", prefix=as_nobody), path, before)
        self.release(holder)
        # Dated by the write itself: only the owner may set a file's date.
        self.assertEqual(self.run_vnl("LOCKED.ZIP", "/C", prefix=as_nobody).code, 0)
        self.assertStamped(path)


if __name__ == "__main__":
    import unittest
    unittest.main()
