"""The benchmark suite in its smoke mode: every item runs at a tiny size, so the suite
cannot rot between the full runs nobody makes in CI. The suite itself checks what VNL left
in the archives; this test checks that it ran to its table."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

from vnlrun import BINARY

SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))


class BenchSmokeTest(unittest.TestCase):
    def test_the_suite_prints_a_row_for_every_item(self):
        done = subprocess.run([sys.executable, str(SOURCE / "bench" / "run"), "--smoke", "--vnl", BINARY],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows = [line.split("|") for line in done.stdout.splitlines() if line.startswith("| ")]
        items = {row[1].strip() for row in rows}
        self.assertLessEqual({"1", "2", "3", "4", "5", "6", "7", "8", "14"}, items, done.stdout)
        # Each item's first row carries a figure for VNL.
        for row in rows:
            if row[1].strip():
                self.assertNotEqual(row[3].strip(), "", row)
        self.assertIn("Machine:", done.stdout)


if __name__ == "__main__":
    unittest.main()
