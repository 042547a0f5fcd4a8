"""A batch over archives that are not in memory (their pages dropped, as after a reboot): the
ends of the next archives are asked for ahead, and still every archive is held alone, the
result lines come in the order of the names, and an archive another process holds is a
failed archive left byte for byte as it was, found without waiting."""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from test_reliability import COMMENT, ERROR_LINE, OK_LINE, ReliabilityTestCase, log_names, make_batch, zip_comment

ARCHIVES = 400
LEASED, OPEN = "A00150.ZIP", "A00270.ZIP"

# Holds one file by a write lease and another merely open, says so, lets go at a line.
HOLDER = r"""
import fcntl, os, signal, sys
signal.signal(signal.SIGIO, signal.SIG_IGN)  # the lease's break, as vnl itself takes it
leased = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(leased, fcntl.F_SETLEASE, fcntl.F_WRLCK)
opened = os.open(sys.argv[2], os.O_RDONLY)
print("held", flush=True)
sys.stdin.readline()
"""


def out_of_memory(directory: Path) -> bool:
    """Every archive's pages put out of memory; False where the file system keeps them."""
    for entry in os.scandir(directory):
        with open(entry.path, "rb") as file:
            os.fsync(file.fileno())
            os.posix_fadvise(file.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
    probe = os.open(directory / "A00001.ZIP", os.O_RDONLY)
    try:
        os.preadv(probe, [bytearray(1)], os.path.getsize(directory / "A00001.ZIP") - 1, os.RWF_NOWAIT)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(probe)


def result_names(text: str):
    return [line.split("-", 1)[0].strip() for line in text.splitlines() if OK_LINE in line or ERROR_LINE in line]


class ColdCacheTest(ReliabilityTestCase):
    def test_a_cold_batch_keeps_order_and_holds_and_never_waits(self):
        batch = self.dir
        make_batch(batch, ARCHIVES)
        before = {name: (batch / name).read_bytes() for name in (LEASED, OPEN)}
        if not out_of_memory(batch):
            self.skipTest("this file system keeps the pages in memory")
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(batch / LEASED), str(batch / OPEN)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        prefix = []
        if shutil.which("strace"):
            prefix = ["strace", "-f", "-e", "trace=fadvise64", "-o", str(self.dir / "calls.strace")]
        # A wait on the leased archive would last the kernel's lease-break time, 45 s.
        run = self.run_vnl(prefix=prefix, timeout=30)
        holder.stdin.close()  # let go before the test reads the held archives itself
        holder.wait()
        self.assertEqual(run.code, 0, run.stderr)
        names = result_names(run.text)
        self.assertEqual(names, sorted(f"A{index:05}.ZIP" for index in range(ARCHIVES)))
        failed = {line.split("-", 1)[0].strip() for line in run.text.splitlines() if ERROR_LINE in line}
        self.assertEqual(failed, {LEASED, OPEN})
        self.assertEqual(sorted(Path(name).name for name in log_names(self.dir)), sorted(failed))
        for name, data in before.items():
            self.assertEqual((batch / name).read_bytes(), data, name)
        for index in (0, 1, 149, 151, 399):
            self.assertEqual(zip_comment(batch / f"A{index:05}.ZIP"), COMMENT)
        if prefix:
            asked = (self.dir / "calls.strace").read_text().count("fadvise64(")
            self.assertGreater(asked, ARCHIVES // 2, "the ends were not asked for ahead")
        else:
            print("strace not installed: whether the ends were asked for ahead is not checked", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
