"""The Debian package as a distribution builds it and a new user meets it: scripts/package
makes it from a Release build of the program alone (-Werror, no GoogleTest or Python in
sight) with dpkg-buildflags' hardening; lintian finds nothing to warn of; it unpacks into a
bare root, and the vnl it installs shows its help and stamps archives with the example
files it ships; removing it leaves nothing. `cmake --install` lays out the same tree."""
import gzip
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
PACKAGE_BUILD = BUILD / "package-build"  # kept between runs, so a rebuild is quick
HELP_USAGE = "USAGE:  VNL [/C /L /O /S /CFG=<filename>"
INSTALLED = {
    "bin/vnl",
    "share/man/man1/vnl.1.gz",
    "share/doc/vnl/README.md",
    "share/doc/vnl/doc/screen.svg",
    "share/doc/vnl/VNL.CFG",
    "share/doc/vnl/COMMENT.TXT",
    "share/doc/vnl/copyright",
    "share/doc/vnl/changelog.gz",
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


def run_installed(vnl: Path, args, cwd: Path, **env) -> subprocess.CompletedProcess:
    """The installed vnl, headless, as a script runs it, with HOME in cwd and no VNL_HOME."""
    full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
    full.update(HOME=str(cwd))
    full.update(env)
    return subprocess.run([str(vnl), *args], cwd=cwd, env=full, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not cmake_tool("cpack"):
            raise unittest.SkipTest("no cpack")
        cache = BUILD / "CMakeCache.txt"
        if cache.exists() and re.search(r"^VNL_SANITIZE:BOOL=ON$", cache.read_text(), re.M):
            raise unittest.SkipTest("left to the normal build: the package is built without sanitizers")
        if not shutil.which("dpkg") or not shutil.which("dpkg-deb"):
            raise unittest.SkipTest("dpkg is not installed")
        env = dict(os.environ, PATH=str(Path(cmake_tool("cmake")).parent) + os.pathsep + os.environ["PATH"])
        env.setdefault("VNL_JOBS", "2")
        made = subprocess.run([str(SOURCE / "scripts/package"), str(PACKAGE_BUILD), "-DVNL_WERROR=ON",
                               "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"],
                              env=env, capture_output=True, text=True, timeout=900)
        cls.made = made
        if made.returncode != 0:
            raise AssertionError(f"scripts/package failed:\n{made.stdout[-6000:]}{made.stderr[-6000:]}")
        cls.package = next(PACKAGE_BUILD.glob("vnl_*.deb"))
        cls.work = Path(tempfile.mkdtemp(prefix="vnl-package-"))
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
        self.assertEqual(self.field("Section"), "utils")
        self.assertRegex(self.field("Maintainer"), r"^[^<>@]+ <[^<>@\s]+@[^<>@\s]+\.[a-z0-9-]+>$")
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(self.field("Architecture"), architecture)
        self.assertIn("libc6", self.field("Depends"))
        self.assertTrue(os.access(self.root / "usr/bin/vnl", os.X_OK))
        docs = self.root / "usr/share/doc/vnl"
        self.assertEqual(gzip.decompress((self.root / "usr/share/man/man1/vnl.1.gz").read_bytes()),
                         (SOURCE / "doc/vnl.1").read_bytes())
        changelog = gzip.decompress((docs / "changelog.gz").read_bytes()).decode()
        self.assertTrue(changelog.startswith(f"vnl ({version}) "), changelog)
        for picture in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", (docs / "README.md").read_text()):
            self.assertTrue((docs / picture).is_file(), f"the README shows {picture}")

    def test_copyright_is_the_licence_in_debians_machine_readable_format(self):
        copyright_file = (self.root / "usr/share/doc/vnl/copyright").read_text()
        licence = (SOURCE / "LICENSE").read_text()
        self.assertTrue(licence.startswith("Copyright (c) 2026 The VNL authors\n"))
        self.assertTrue(copyright_file.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\nCopyright: 2026 The VNL authors\nLicense: Expat\n", copyright_file)
        body = copyright_file.split("License: Expat\n", 1)[1]
        unfolded = "\n".join("" if line == " ." else line[1:] for line in body.rstrip("\n").split("\n"))
        self.assertEqual(unfolded, licence.split("\n\n", 1)[1].strip())

    def test_the_binary_carries_the_distributions_hardening(self):
        vnl = str(self.root / "usr/bin/vnl")
        dynamic = subprocess.run(["readelf", "-dW", vnl], capture_output=True, text=True, check=True).stdout
        headers = subprocess.run(["readelf", "-lW", vnl], capture_output=True, text=True, check=True).stdout
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W", vnl], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn("GNU_RELRO", headers)
        self.assertRegex(dynamic, r"BIND_NOW|Flags:.*\bNOW\b")
        self.assertRegex(dynamic, r"Flags:.*\bPIE\b")
        self.assertIn("__stack_chk_fail", symbols)
        self.assertRegex(symbols, r"__\w+_chk\b(?<!__stack_chk)")  # a fortified call

    def test_lintian_has_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        checked = subprocess.run(["lintian", "--fail-on", "error,warning", str(self.package)],
                                 capture_output=True, text=True, timeout=600)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_installed_vnl_shows_its_help(self):
        run = run_installed(self.root / "usr/bin/vnl", ["/?"], self.scratch())
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(HELP_USAGE, run.stdout.decode("utf-8", "replace"))

    def test_installed_examples_stamp_the_archives_of_a_directory(self):
        # The examples go where settings belong, never beside the archives: here a user's
        # ~/.config/vnl/, with the example's /etc/vnl/ taken to be that place.
        work = self.scratch()
        docs = self.root / "usr/share/doc/vnl"
        settings = work / ".config" / "vnl"
        settings.mkdir(parents=True)
        shutil.copyfile(docs / "COMMENT.TXT", settings / "COMMENT.TXT")
        example = (docs / "VNL.CFG").read_text()
        self.assertIn("COMMENTFILE=/etc/vnl/COMMENT.TXT", example)
        # Relative to the uploads, where the run is: a value holds at most 79 characters.
        (settings / "VNL.CFG").write_text(example.replace("/etc/vnl/", "../.config/vnl/"))
        uploads = work / "uploads"
        uploads.mkdir()
        with zipfile.ZipFile(uploads / "NEW.ZIP", "w") as archive:
            archive.writestr("README.TXT", "unpack anywhere\r\n")
        run = run_installed(self.root / "usr/bin/vnl", [], uploads, HOME=str(work))
        self.assertEqual(run.returncode, 0, run.stdout.decode("utf-8", "replace"))
        with zipfile.ZipFile(uploads / "NEW.ZIP") as archive:
            self.assertEqual(archive.comment, (docs / "COMMENT.TXT").read_bytes())
            self.assertIsNone(archive.testzip())

    def test_the_installed_configuration_names_every_place_searched(self):
        comments = " ".join(line.lstrip("; ") for line in
                            (self.root / "usr/share/doc/vnl/VNL.CFG").read_text().splitlines() if line.startswith(";"))
        for place in ("current directory", "beside the program", "PATH", "/CFG=", "$XDG_CONFIG_HOME/vnl/",
                      "~/.config/vnl/"):
            self.assertIn(place, comments)

    def test_cmake_install_lays_out_the_same_tree(self):
        prefix = self.work / "prefix"
        done = subprocess.run([cmake_tool("cmake"), "--install", str(PACKAGE_BUILD), "--prefix", str(prefix)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(files_under(prefix), INSTALLED)
        self.assertEqual((prefix / "share/doc/vnl/VNL.CFG").read_bytes(), (SOURCE / "doc/VNL.CFG").read_bytes())

    def test_the_quick_start_finds_its_files_after_either_install(self):
        """The README's Quick start copies the examples from /usr (the package) or /usr/local
        (cmake --install): both paths hold them."""
        prefix = self.work / "quick-start-prefix"
        done = subprocess.run([cmake_tool("cmake"), "--install", str(PACKAGE_BUILD), "--prefix", str(prefix)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        readme = (SOURCE / "README.md").read_text()
        quick_start = readme.split("## Quick start", 1)[1].split("\n## ", 1)[0]
        named = set()
        for path in re.findall(r"(/usr/\S+)", quick_start):
            folder, _, names = path.rpartition("/")
            for name in names.strip("{}").split(","):
                named.add(f"{folder}/{name}")
        self.assertTrue(any(p.startswith("/usr/local/") for p in named), quick_start)
        self.assertTrue(any(not p.startswith("/usr/local/") for p in named), quick_start)
        for path in named:
            installed = prefix / path[len("/usr/local/"):] if path.startswith("/usr/local/") else self.root / path[1:]
            self.assertTrue(installed.is_file(), path)

    def test_a_run_as_root_then_removal_leave_nothing_in_the_system_tree(self):
        """dpkg installs into a root of its own; root's run there fails one archive (so a log
        is written), and once the package is removed nothing of it remains."""
        if os.geteuid() != 0:
            self.skipTest("needs root, as the package's user and dpkg")
        system = self.work / "system"
        admin = system / "var/lib/dpkg"
        for folder in ("updates", "info", "triggers"):
            (admin / folder).mkdir(parents=True, exist_ok=True)
        (admin / "status").touch()
        dpkg = ["dpkg", f"--root={system}", "--force-depends", "--force-not-root", "--log=/dev/null"]
        installed = subprocess.run([*dpkg, "--install", str(self.package)], capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        work = self.scratch()
        (work / "BAD.ZIP").write_bytes(b"no archive")
        (work / "BAD.ZIP").chmod(0o444)
        run = run_installed(system / "usr/bin/vnl", ["/S"], work)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue((work / ".local/state/vnl/VNL.LOG").is_file(), run.stdout.decode())
        removed = subprocess.run([*dpkg, "--purge", "vnl"], capture_output=True, text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual({p for p in files_under(system) if not p.startswith("var/lib/dpkg/")}, set())

    def test_apt_installs_runs_and_removes_it_from_the_system(self):
        """The real thing, where the machine is a scratch one (CI sets VNL_TEST_SYSTEM_PACKAGE=1):
        apt install ./vnl_*.deb, a run as root, apt remove; nothing of it left."""
        if os.environ.get("VNL_TEST_SYSTEM_PACKAGE") != "1" or os.geteuid() != 0 or not shutil.which("apt-get"):
            self.skipTest("only on a scratch machine as root (VNL_TEST_SYSTEM_PACKAGE=1)")
        if shutil.which("vnl") or Path("/var/lib/dpkg/info/vnl.list").exists():
            self.skipTest("a vnl is installed here already")
        before = self.system_files()
        local = self.work / self.package.name
        shutil.copyfile(self.package, local)
        apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]
        installed = subprocess.run([*apt, "install", f"./{local.name}"], cwd=self.work, capture_output=True,
                                   text=True, timeout=600)
        try:
            self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
            work = self.scratch()
            (work / "BAD.ZIP").write_bytes(b"no archive")
            (work / "BAD.ZIP").chmod(0o444)
            run = run_installed(Path("/usr/bin/vnl"), ["/S"], work)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue((work / ".local/state/vnl/VNL.LOG").is_file())
        finally:
            removed = subprocess.run([*apt, "remove", "vnl"], capture_output=True, text=True, timeout=600)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual(self.system_files() - before, set())

    @staticmethod
    def system_files() -> set:
        found = set()
        for top in ("/usr/bin", "/usr/share/doc/vnl", "/usr/share/man/man1", "/usr/local", "/etc", "/var/lib/vnl"):
            if Path(top).exists():
                found |= {str(p) for p in Path(top).rglob("*vnl*")} | {str(p) for p in Path(top).rglob("VNL*")}
        return found


if __name__ == "__main__":
    unittest.main()
