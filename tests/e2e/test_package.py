"""The Debian package as a new user meets it: cpack makes it from the build, it unpacks into a
bare root, and the vnl it installs shows its help and stamps archives with the example files it
ships. `cmake --install` lays out the same tree."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

from vnlrun import BINARY

BUILD = Path(BINARY).resolve().parent
SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
HELP_USAGE = "USAGE:  VNL [/C /L /O /S /CFG=<filename>"
INSTALLED = {
    "bin/vnl",
    "share/man/man1/vnl.1",
    "share/doc/vnl/README.md",
    "share/doc/vnl/VNL.CFG",
    "share/doc/vnl/COMMENT.TXT",
}


def cmake_tool(name: str):
    """cmake or cpack: the one beside the cmake that configured the build, else from PATH."""
    cache = BUILD / "CMakeCache.txt"
    if cache.exists():
        found = re.search(r"^CMAKE_COMMAND:INTERNAL=(.+)$", cache.read_text(), re.M)
        if found and (Path(found.group(1)).parent / name).exists():
            return str(Path(found.group(1)).parent / name)
    return shutil.which(name)


def files_under(root: Path) -> set:
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()}


def run_installed(vnl: Path, args, cwd: Path) -> subprocess.CompletedProcess:
    """The installed vnl, headless, as a script runs it; its log stays in cwd."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
    env.update(VNL_HOME=str(cwd), HOME=str(cwd))
    return subprocess.run([str(vnl), *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cpack = cmake_tool("cpack")
        if not cpack or not (BUILD / "CPackConfig.cmake").exists():
            raise unittest.SkipTest(f"no cpack, or no CPackConfig.cmake in {BUILD}")
        if not shutil.which("dpkg") or not shutil.which("dpkg-deb"):
            raise unittest.SkipTest("dpkg is not installed")
        cls.work = Path(tempfile.mkdtemp(prefix="vnl-package-"))
        made = subprocess.run([cpack, "-G", "DEB", "-B", str(cls.work / "out"),
                               "--config", str(BUILD / "CPackConfig.cmake")],
                              cwd=cls.work, capture_output=True, text=True, timeout=300)
        if made.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError(f"cpack failed:\n{made.stdout}{made.stderr}")
        cls.package = next((cls.work / "out").glob("*.deb"))
        cls.root = cls.work / "root"
        subprocess.run(["dpkg", "-x", str(cls.package), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def scratch(self) -> Path:
        return Path(tempfile.mkdtemp(prefix="vnl-installed-", dir=self.work))

    def field(self, name: str) -> str:
        return subprocess.run(["dpkg-deb", "-f", str(self.package), name], capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_package_holds_the_program_its_manual_and_documents(self):
        self.assertEqual(files_under(self.root / "usr"), INSTALLED)
        version = re.search(r"project\(vnl VERSION ([\d.]+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)
        self.assertEqual(self.field("Package"), "vnl")
        self.assertEqual(self.field("Version"), version)
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(self.field("Architecture"), architecture)
        self.assertIn("libc6", self.field("Depends"))
        self.assertTrue(os.access(self.root / "usr/bin/vnl", os.X_OK))

    def test_installed_vnl_shows_its_help(self):
        run = run_installed(self.root / "usr/bin/vnl", ["/?"], self.scratch())
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(HELP_USAGE, run.stdout.decode("utf-8", "replace"))

    def test_installed_examples_stamp_the_archives_of_a_directory(self):
        work = self.scratch()
        docs = self.root / "usr/share/doc/vnl"
        for example in ("VNL.CFG", "COMMENT.TXT"):
            shutil.copyfile(docs / example, work / example)
        with zipfile.ZipFile(work / "NEW.ZIP", "w") as archive:
            archive.writestr("README.TXT", "unpack anywhere\r\n")
        run = run_installed(self.root / "usr/bin/vnl", [], work)
        self.assertEqual(run.returncode, 0, run.stdout.decode("utf-8", "replace"))
        with zipfile.ZipFile(work / "NEW.ZIP") as archive:
            self.assertEqual(archive.comment, (docs / "COMMENT.TXT").read_bytes())
            self.assertIsNone(archive.testzip())

    def test_cmake_install_lays_out_the_same_tree(self):
        prefix = self.work / "prefix"
        done = subprocess.run([cmake_tool("cmake"), "--install", str(BUILD), "--prefix", str(prefix)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(files_under(prefix), INSTALLED)
        self.assertEqual((prefix / "share/doc/vnl/VNL.CFG").read_bytes(), (SOURCE / "doc/VNL.CFG").read_bytes())


if __name__ == "__main__":
    unittest.main()
