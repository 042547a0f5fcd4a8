"""The Debian package as a distribution builds it and a new user meets it: scripts/package
makes it from a Release build of the program alone (-Werror, no GoogleTest or Python in
sight) with dpkg-buildflags' hardening; lintian finds nothing to warn of; it unpacks into a
bare root, and the vnl it installs shows its help and stamps archives with the example
files it ships; it holds the host's files (the settings conffile, log rotation, systemd
units) and purging it leaves nothing, root's logs included; two builds from two checkouts
give the same bytes. `cmake --install` lays out the same tree under its prefix, the host's
files aside."""
import gzip
import io
import os
import re
import shutil
import subprocess
import tarfile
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
# What only the package holds: the host's files, outside any prefix.
SYSTEM_FILES = {
    "etc/vnl/VNL.CFG",
    "etc/logrotate.d/vnl",
    "usr/lib/systemd/system/vnl@.service",
    "usr/lib/systemd/system/vnl@.timer",
}
SETTINGS = ("COMMENTFILE", "ZIPDATE")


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


def in_own_var_log(var_log: Path, command: list) -> list:
    """The command in a mount namespace whose /var/log is var_log: root's runs write their
    log there, never into the host's."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount --bind "$0" /var/log && exec "$@"',
            str(var_log), *command]


def build_package(source: Path, build: Path, **env) -> subprocess.CompletedProcess:
    full = dict(os.environ, PATH=str(Path(cmake_tool("cmake")).parent) + os.pathsep + os.environ["PATH"], **env)
    full.setdefault("VNL_JOBS", "2")
    return subprocess.run([str(source / "scripts/package"), str(build), "-DVNL_WERROR=ON",
                           "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"],
                          env=full, capture_output=True, text=True, timeout=900)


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
        made = build_package(SOURCE, PACKAGE_BUILD)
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
        self.assertEqual(files_under(self.root), {"usr/" + p for p in INSTALLED} | SYSTEM_FILES)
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

    def test_the_binary_loads_the_shared_cxx_runtime(self):
        # The project's own scripts link libstdc++ in for a quicker start; a distribution's
        # build keeps the shared library its security updates reach.
        dynamic = subprocess.run(["readelf", "-dW", str(self.root / "usr/bin/vnl")], capture_output=True, text=True,
                                 check=True).stdout
        self.assertRegex(dynamic, r"NEEDED.*\[libstdc\+\+\.so")

    def test_lintian_has_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        checked = subprocess.run(["lintian", "--fail-on", "error,warning", str(self.package)],
                                 capture_output=True, text=True, timeout=600)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_the_settings_conffile_holds_every_setting_commented_out(self):
        conffiles = subprocess.run(["dpkg-deb", "-I", str(self.package), "conffiles"], capture_output=True,
                                   text=True, check=True).stdout.split()
        self.assertEqual(sorted(conffiles), ["/etc/logrotate.d/vnl", "/etc/vnl/VNL.CFG"])
        lines = (self.root / "etc/vnl/VNL.CFG").read_text().splitlines()
        self.assertTrue(all(line == "" or line.startswith(";") for line in lines), "nothing set until edited")
        for setting in SETTINGS:
            self.assertTrue(any(line.startswith(f";{setting}=") for line in lines), setting)
        words = " ".join(line.lstrip("; ") for line in lines)
        for place in ("current directory", "beside the program", "PATH", "/CFG=", "$XDG_CONFIG_HOME/vnl/"):
            self.assertIn(place, words)
        mode = (self.root / "etc/vnl/VNL.CFG").stat().st_mode & 0o777
        self.assertEqual(mode, 0o644, "trusted by the settings rule: writable by root alone")

    def test_the_settings_conffile_changes_nothing_until_edited(self):
        """The same archive stamped with the shipped file as /CFG= and with no settings at all
        gets the same bytes and date."""
        results = []
        for args in ([], [f'/CFG="{self.root / "etc/vnl/VNL.CFG"}"']):
            work = self.scratch()
            shutil.copyfile(self.root / "usr/share/doc/vnl/COMMENT.TXT", work / "LOGO")
            with zipfile.ZipFile(work / "A.ZIP", "w") as archive:
                archive.writestr("A.TXT", "a")
            os.utime(work / "A.ZIP", (1_000_000_000, 1_000_000_000))
            run = run_installed(self.root / "usr/bin/vnl", args, work, VNL_DRIVE_C=str(work), VNL_HOME=str(work))
            self.assertEqual(run.returncode, 0, run.stdout.decode("utf-8", "replace"))
            results.append(((work / "A.ZIP").read_bytes(), (work / "A.ZIP").stat().st_mtime_ns))
        self.assertEqual(results[0], results[1])

    def test_logs_are_rotated_where_they_live(self):
        rotation = (self.root / "etc/logrotate.d/vnl").read_text()
        self.assertRegex(rotation, r"(?m)^/var/log/vnl/\*\.LOG \{$")
        self.assertIn("missingok", rotation)
        if shutil.which("logrotate"):
            state = self.work / "logrotate.state"
            checked = subprocess.run(["logrotate", "-d", "-s", str(state), str(self.root / "etc/logrotate.d/vnl")],
                                     capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_the_units_run_one_directory_sandboxed_and_ship_disabled(self):
        units = self.root / "usr/lib/systemd/system"
        service = (units / "vnl@.service").read_text()
        timer = (units / "vnl@.timer").read_text()
        for line in ("WorkingDirectory=%f", "ReadWritePaths=%f", "ProtectSystem=strict", "NoNewPrivileges=yes",
                     "PrivateTmp=yes", "LogsDirectory=vnl", "StateDirectory=vnl", "Type=oneshot",
                     "ExecStart=/usr/bin/vnl --fail '/CFG=\"/etc/vnl/VNL.CFG\"'"):
            self.assertIn(f"\n{line}\n", service)
        self.assertNotIn("[Install]", service, "started by its timer or by hand only")
        for line in ("OnCalendar=daily", "Persistent=true", "WantedBy=timers.target"):
            self.assertIn(f"\n{line}\n", timer)
        self.assertFalse(list(self.root.rglob("*.wants")), "nothing enabled by the package")
        scripts = subprocess.run(["dpkg-deb", "-I", str(self.package)], capture_output=True, text=True).stdout
        self.assertNotIn("postinst", scripts, "nothing enabled or started on install")

    def test_systemd_analyze_verifies_the_units(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed")
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare to put the packaged /usr/bin/vnl in place")
        units = self.work / "units"
        units.mkdir()
        for kind in ("service", "timer"):  # an instance for the template: /srv/files
            shutil.copyfile(self.root / f"usr/lib/systemd/system/vnl@.{kind}", units / f"vnl@srv-files.{kind}")
        # and the README's .path unit, as printed
        readme = (SOURCE / "README.md").read_text()
        printed = re.search(r"\n    # /etc/systemd/system/vnl-uploads\.path[^\n]*\n((?:    .*\n|\n)+)", readme).group(1)
        (units / "vnl-uploads.path").write_text("\n".join(line[4:] for line in printed.rstrip().split("\n")) + "\n")
        upper, scratch = self.work / "bin-upper", self.work / "bin-work"
        upper.mkdir()
        scratch.mkdir()
        shutil.copy2(self.root / "usr/bin/vnl", upper / "vnl")
        # verify checks that ExecStart's program is there: the packaged one, over /usr/bin for this run only
        script = ('mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$0,workdir=$1" /usr/bin && '
                  'exec systemd-analyze verify --man=no vnl@srv-files.service vnl@srv-files.timer vnl-uploads.path')
        checked = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, str(upper),
                                  str(scratch)], cwd=units, capture_output=True, text=True, timeout=120)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout + checked.stderr, "")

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
        run = run_installed(self.root / "usr/bin/vnl", [], uploads, HOME=str(work), VNL_HOME=str(work))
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
        self.assertEqual(files_under(prefix), INSTALLED, "the host's files are the package's alone")
        self.assertEqual((prefix / "share/doc/vnl/VNL.CFG").read_bytes(), (SOURCE / "doc/VNL.CFG").read_bytes())

    def test_two_builds_from_two_checkouts_give_the_same_bytes(self):
        """Two clones of the last commit at paths of different lengths, each packaged in a
        build folder of its own, with SOURCE_DATE_EPOCH unset: the last commit gives the
        times, the paths are mapped out of the binary."""
        if not shutil.which("git") or subprocess.run(["git", "-C", str(SOURCE), "rev-parse"],
                                                     capture_output=True).returncode != 0:
            self.skipTest("needs git and the repository")
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        packages = []
        for checkout in ("a", "a-much-longer-checkout-path"):
            clone = self.work / checkout
            subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(SOURCE), str(clone)], check=True,
                           capture_output=True)
            made = subprocess.run(["env", "-u", "SOURCE_DATE_EPOCH", str(clone / "scripts/package"),
                                   str(self.work / f"{checkout}-build"), "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                                   "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"],
                                  env=dict(env, PATH=str(Path(cmake_tool("cmake")).parent) + os.pathsep + env["PATH"],
                                           VNL_JOBS=env.get("VNL_JOBS", "2")),
                                  capture_output=True, text=True, timeout=900)
            self.assertEqual(made.returncode, 0, made.stdout[-3000:] + made.stderr[-3000:])
            packages.append(next((self.work / f"{checkout}-build").glob("vnl_*.deb")))
            binary = (self.work / f"{checkout}-build" / "vnl").read_bytes()
            self.assertNotIn(str(clone).encode(), binary)
            self.assertNotIn(str(self.work).encode(), binary)
        self.assertEqual(packages[0].read_bytes(), packages[1].read_bytes())
        commit_time = int(subprocess.run(["git", "-C", str(SOURCE), "log", "-1", "--format=%ct"], capture_output=True,
                                         text=True, check=True).stdout)
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(packages[0])], capture_output=True,
                                 check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
            self.assertEqual({member.mtime for member in tar.getmembers()}, {commit_time})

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

    def test_a_run_as_root_then_purge_leave_nothing_in_the_system_tree(self):
        """dpkg installs into a root of its own (its scripts told the root by DPKG_ROOT);
        root's run fails one archive, so its log is written to /var/log/vnl/ (the root's,
        bound over /var/log for the run); once the package is purged nothing of it remains."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root, as the package's user and dpkg, and unshare")
        system = self.work / "system"
        admin = system / "var/lib/dpkg"
        for folder in ("updates", "info", "triggers"):
            (admin / folder).mkdir(parents=True, exist_ok=True)
        (admin / "status").touch()
        var_log = system / "var/log"
        var_log.mkdir(parents=True)
        dpkg = ["dpkg", f"--root={system}", "--force-depends", "--force-not-root", "--force-script-chrootless",
                "--log=/dev/null"]
        installed = subprocess.run([*dpkg, "--install", str(self.package)], capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertTrue((system / "etc/vnl/VNL.CFG").is_file())
        work = self.scratch()
        (work / "BAD.ZIP").write_bytes(b"no archive")
        (work / "BAD.ZIP").chmod(0o444)
        full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        full.update(HOME=str(work))
        run = subprocess.run(in_own_var_log(var_log, [str(system / "usr/bin/vnl"), "/S"]), cwd=work, env=full,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        log = var_log / "vnl/VNL.LOG"
        self.assertTrue(log.is_file(), run.stdout.decode())
        self.assertEqual(log.parent.stat().st_mode & 0o777, 0o750)
        self.assertIn("See /var/log/vnl/VNL.LOG", run.stdout.decode())
        self.assertFalse((work / ".local").exists(), "nothing in root's home")
        (system / "var/lib/vnl").mkdir()  # where runs keep their journal
        (system / "var/lib/vnl/journal").write_bytes(b"kept")
        removed = subprocess.run([*dpkg, "--remove", "vnl"], capture_output=True, text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertTrue(log.is_file(), "removal keeps the logs; purge takes them")
        self.assertTrue((system / "etc/vnl/VNL.CFG").is_file(), "removal keeps the conffile")
        purged = subprocess.run([*dpkg, "--purge", "vnl"], capture_output=True, text=True)
        self.assertEqual(purged.returncode, 0, purged.stderr)
        self.assertEqual({p for p in files_under(system) if not p.startswith("var/lib/dpkg/")}, set())
        self.assertFalse((system / "var/log/vnl").exists())
        self.assertFalse((system / "var/lib/vnl").exists())
        self.assertFalse((system / "etc/vnl").exists())

    def test_apt_installs_runs_and_removes_it_from_the_system(self):
        """The real thing, where the machine is a scratch one (CI sets VNL_TEST_SYSTEM_PACKAGE=1):
        apt install ./vnl_*.deb, a run as root (its log in /var/log/vnl/), apt purge;
        nothing of it left."""
        if os.environ.get("VNL_TEST_SYSTEM_PACKAGE") != "1" or os.geteuid() != 0 or not shutil.which("apt-get"):
            self.skipTest("only on a scratch machine as root (VNL_TEST_SYSTEM_PACKAGE=1)")
        if shutil.which("vnl") or Path("/var/lib/dpkg/info/vnl.list").exists() or Path("/var/log/vnl").exists():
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
            self.assertTrue(Path("/var/log/vnl/VNL.LOG").is_file())
        finally:
            removed = subprocess.run([*apt, "purge", "vnl"], capture_output=True, text=True, timeout=600)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual(self.system_files() - before, set())
        self.assertFalse(Path("/var/log/vnl").exists())

    @staticmethod
    def system_files() -> set:
        found = set()
        for top in ("/usr/bin", "/usr/share/doc/vnl", "/usr/share/man/man1", "/usr/local", "/usr/lib/systemd", "/etc",
                    "/var/lib/vnl", "/var/log/vnl"):
            if Path(top).exists():
                found |= {str(p) for p in Path(top).rglob("*vnl*")} | {str(p) for p in Path(top).rglob("VNL*")}
        return found


if __name__ == "__main__":
    unittest.main()
