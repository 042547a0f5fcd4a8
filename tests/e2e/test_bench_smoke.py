"""The benchmark suite in its smoke mode: every item runs at a tiny size, so the suite
cannot rot between the full runs nobody makes in CI. The suite itself checks what VNL left
in the archives; these tests check that it ran to its table. The two slow items (the
terminal's and the signals') run in classes of their own, so the three run side by side."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

from vnlrun import BINARY

SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))


class SmokeRun:
    """Runs the items of ONLY and checks that each of EXPECTED has its row with a figure."""
    ONLY: tuple = ()
    EXPECTED: frozenset = frozenset()

    def test_the_items_print_their_rows(self):
        done = subprocess.run([sys.executable, str(SOURCE / "bench" / "run"), "--smoke", "--vnl", BINARY,
                               "--only", ",".join(self.ONLY)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows = [line.split("|") for line in done.stdout.splitlines() if line.startswith("| ")]
        items = {row[1].strip() for row in rows}
        self.assertLessEqual(set(self.EXPECTED), items, done.stdout)
        # Each item's first row carries a figure for VNL.
        for row in rows:
            if row[1].strip():
                self.assertNotEqual(row[3].strip(), "", row)
        self.assertIn("Machine:", done.stdout)


class TerminalItemSmokeTest(SmokeRun, unittest.TestCase):
    ONLY = ("5",)
    EXPECTED = frozenset({"5"})


class SignalsItemSmokeTest(SmokeRun, unittest.TestCase):
    ONLY = ("10",)
    EXPECTED = frozenset({"10"})


class OtherItemsSmokeTest(SmokeRun, unittest.TestCase):
    ONLY = ("1", "2", "3", "4", "6", "7", "8", "9", "11", "12", "13", "14")
    EXPECTED = frozenset({"1", "2", "3", "4", "6", "7", "8", "14"})


if __name__ == "__main__":
    unittest.main()
