"""Runs over more archives than 16 bits count: every number on the screen is whole, and the
total, wider than its five digits, shows as 99999+. The archives are empty files named like
archives, in one directory (on tmpfs where there is one) grown from one count to the next;
each of them fails, so the processed and the error counts are both the directory's size,
and the marker makes exactly one step per archive, while counting."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from vnlrun import BINARY, Screen, run_vnl

COUNTS = ((65535, "65535"), (65536, "65536"), (66000, "66000"), (99999, "99999"), (100000, "99999+"))
BAR_COLUMN, BAR_ROW, BAR_LENGTH = 30, 3, 20
MARKER, MARKER_ATTRIBUTE, BAR_ATTRIBUTE = 0xFE, 0x5C, 0x52


def scratch_root():
    """tmpfs when the machine has one: a hundred thousand files are made and removed fast."""
    shm = Path("/dev/shm")
    return str(shm) if shm.is_dir() and os.access(shm, os.W_OK) else None


class ManyArchivesTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vnl-many-", dir=scratch_root()))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.home = self.dir / "home"
        self.home.mkdir()
        self.log = self.home / "VNL.LOG"
        self.made = 0

    def grow_to(self, count: int):
        folder = str(self.dir)
        for number in range(self.made, count):
            os.close(os.open(os.path.join(folder, f"A{number:06d}.ZIP"), os.O_CREAT | os.O_WRONLY, 0o644))
        self.made = count

    def interrupted(self) -> Screen:
        """The screen of a strip run stopped by Ctrl-Break early in its batch (the log's first
        line is the first archive's), or None when the batch ended first."""
        self.log.unlink(missing_ok=True)
        dump = self.dir / "dump"
        env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
        env.update(VNL_SCREEN_DUMP=str(dump), VNL_HOME=str(self.home), VNL_ROWS="25")
        proc = subprocess.Popen([BINARY, "/S"], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        while not self.log.exists() and time.time() < deadline and proc.poll() is None:
            time.sleep(0.002)
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=120)
        if proc.returncode == 0:
            return None
        self.assertEqual(proc.returncode, 255)
        screen = Screen(dump.read_bytes())
        dump.unlink()
        return screen

    def test_counts_past_sixteen_bits_are_whole_and_a_total_too_wide_shows_nines_and_plus(self):
        for count, total in COUNTS:
            self.grow_to(count)
            with self.subTest(count=count, part="during the batch"):
                screen = self.interrupted()
                if screen is None:
                    self.skipTest("the batch ended before the interrupt arrived")
                bottom = screen.text(screen.rows)
                match = re.search(r"Stripping File (\d+) of (\S+)", bottom)
                self.assertIsNotNone(match, bottom)
                self.assertEqual(match.group(2), total, bottom)
                self.assertEqual(match.start() + 1, 40 - len(match.group(0)) // 2)
                # One step per archive counted; none of them got as far as writing.
                marker = BAR_COLUMN + count % BAR_LENGTH
                self.assertEqual([screen.char(c, BAR_ROW) for c in range(BAR_COLUMN, BAR_COLUMN + BAR_LENGTH)],
                                 [MARKER] * BAR_LENGTH)
                self.assertEqual([c for c in range(BAR_COLUMN, BAR_COLUMN + BAR_LENGTH)
                                  if screen.attr(c, BAR_ROW) == MARKER_ATTRIBUTE], [marker])
                self.assertEqual(screen.attr(BAR_COLUMN + (count + 1) % BAR_LENGTH, BAR_ROW), BAR_ATTRIBUTE)

            with self.subTest(count=count, part="the summary"):
                self.log.unlink(missing_ok=True)
                run = run_vnl(["/S"], self.dir, env={"VNL_HOME": str(self.home)}, rows=25, timeout=300)
                self.assertEqual(run.code, 0, run.stderr[-500:])
                processed = f"{count} Files were processed"
                self.assertEqual(run.screen.find(processed), (40 - len(processed) // 2, BAR_ROW))
                self.assertTrue(run.screen.text(24).startswith(f"               {count} errors detected.  See "),
                                run.screen.text(24))
                with open(self.log, "rb") as log:
                    self.assertEqual(sum(1 for _ in log), count)


if __name__ == "__main__":
    unittest.main()
