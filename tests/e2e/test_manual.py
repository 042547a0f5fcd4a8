"""The manual page doc/vnl.1: renders without warnings, has the usual sections, and
documents what the program itself offers."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from vnlrun import run_vnl

SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
PAGE = SOURCE / "doc" / "vnl.1"
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "ENVIRONMENT", "FILES",
            "EXIT STATUS", "EXAMPLES", "CAVEATS", "SEE ALSO"]
RENDER_ENV = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")


def sections() -> list:
    return [line[4:].strip('"') for line in PAGE.read_text().splitlines() if line.startswith(".SH ")]


def section(name: str) -> str:
    text = PAGE.read_text()
    start = text.index(f".SH {name}\n")
    end = text.find("\n.SH ", start + 1)
    return text[start:end if end >= 0 else None]


class RenderingTest(unittest.TestCase):
    def test_groff_renders_it_without_warnings(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        result = subprocess.run(["groff", "-man", "-ww", "-z", str(PAGE)], capture_output=True,
                                text=True, env=RENDER_ENV)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_man_renders_it_without_warnings_within_80_columns(self):
        if not shutil.which("man") or not shutil.which("groff"):
            self.skipTest("man or groff is not installed")
        result = subprocess.run(["man", "--warnings", "-l", str(PAGE)], capture_output=True,
                                text=True, env=RENDER_ENV)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        plain = re.sub(r".\x08", "", result.stdout)
        self.assertIn("vnl - stamp an archive comment", " ".join(plain.split()))
        self.assertEqual([line for line in plain.splitlines() if len(line) > 80], [])


class ContentTest(unittest.TestCase):
    def test_the_usual_sections_in_order(self):
        self.assertEqual(sections(), SECTIONS)

    def test_version_is_the_projects(self):
        version = re.search(r"project\(vnl VERSION ([\d.]+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)
        header = next(line for line in PAGE.read_text().splitlines() if line.startswith(".TH "))
        self.assertIn(f'"vnl {version}"', header)

    def test_every_switch_of_the_help_screen_is_an_option(self):
        with tempfile.TemporaryDirectory(prefix="vnl-man-") as work:
            run = run_vnl(["/?"], Path(work))
        self.assertEqual(run.code, 1, run.text)
        usage = next(line for line in run.text.splitlines() if line.startswith("USAGE:"))
        switches = re.findall(r"/[A-Z]+", usage)
        self.assertGreaterEqual(len(switches), 5, usage)
        options = section("OPTIONS")
        for switch in switches:
            with self.subTest(switch=switch):
                self.assertRegex(options, rf"\n\.(B|BI|BR) {re.escape(switch)}\b")

    def test_the_exit_status_of_a_report_that_cannot_be_created_is_documented(self):
        """test_runtime_error gives 5 and 150 for real; the page and the README say so."""
        status = " ".join(section("EXIT STATUS").split())
        self.assertRegex(status, r'\.BR 3 ", " 4 ", " 5 ", " 101 ", " 150 ", " 162 '
                                 r"The report \.B PELLIMOR\.ERR could not be created")
        readme = (SOURCE / "README.md").read_text()
        self.assertIn("| 3, 4, 5, 101, 150, 162 | a runtime error whose report `PELLIMOR.ERR` could not be created",
                      readme)
        for text in (section("FILES"), readme):
            self.assertRegex(" ".join(text.split()), r"5 \(?[a-z ]*\)?,? .*150")

    def test_unattended_runs_are_documented(self):
        description = " ".join(section("DESCRIPTION").split())
        self.assertIn("every result line of the run", description)
        self.assertIn('standard error, one line each beginning with .BR "vnl: "', description)
        home = " ".join(section("ENVIRONMENT").split())
        self.assertIn("when the user is not root, owns the program's directory", home)
        self.assertIn("root's log goes to .IR /var/log/vnl/ ,", home)
        self.assertIn("The log never goes to the current directory", home)


if __name__ == "__main__":
    unittest.main()
