"""Settings an administrator keeps for the whole host: /etc/vnl/VNL.CFG, searched last and
trusted by the settings rule; and a comment file that cannot be read, said on standard
error with the host path tried, how it was named and why. Each run that needs /etc/vnl/
sees one of its own (a mount namespace over an overlay of /etc), so the host's is never
touched."""
import os
import shutil
import subprocess
import time
import unittest
import zipfile
from pathlib import Path

from vnlrun import BINARY, ScratchTestCase

NOBODY = 65534
PRESET_NS = 1_000_000_000_123_456_789  # an archive date no policy but Original keeps
OWN_ETC = ('mount -t overlay overlay -o "lowerdir=/etc,upperdir=$0/upper,workdir=$0/work" /etc && '
           'mkdir -p /etc/vnl && mount --bind "$0/vnl" /etc/vnl && exec "$@"')


def namespaces_work() -> bool:
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
    return probe.returncode == 0


class SystemSettingsTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        if not namespaces_work():
            self.skipTest("needs root and unshare for an /etc of its own")
        self.dir.chmod(0o755)
        self.etc = self.dir / "etc"
        for folder in ("upper", "work", "vnl"):
            (self.etc / folder).mkdir(parents=True)
        (self.etc / "vnl").chmod(0o755)
        self.home = self.dir / "home"
        self.home.mkdir()
        self.work = self.dir / "work"
        self.work.mkdir()
        self.archive = self.work / "A.ZIP"
        shutil.copyfile(Path(os.environ.get("VNL_CORPUS_DIR", "")) / "infozip-store.zip"
                        if os.environ.get("VNL_CORPUS_DIR") else Path(__file__).parents[1] / "corpus/infozip-store.zip",
                        self.archive)

    def run_vnl(self, *args, **env):
        full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        full.update(HOME=str(self.home), PATH="/usr/bin:/bin", VNL_HOME=str(self.work), **env)
        os.utime(self.archive, ns=(PRESET_NS, PRESET_NS))
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", OWN_ETC, str(self.etc),
                               BINARY, *args], cwd=self.work, env=full, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def date_policy(self) -> str:
        mtime = self.archive.stat().st_mtime_ns
        if mtime == PRESET_NS:
            return "Original"
        return "Current" if abs(mtime / 1e9 - time.time()) < 60 else "Latest"

    def system_config(self, text: bytes, name: str = "VNL.CFG", mode: int = 0o644, owner: int = 0) -> Path:
        path = self.etc / "vnl" / name
        path.write_bytes(text)
        path.chmod(mode)
        os.chown(path, owner, owner)
        return path

    def test_etc_vnl_is_searched_last_and_only_when_trusted(self):
        user = self.home / ".config" / "vnl" / "VNL.CFG"
        # (what, the system file's name, mode and owner, a user file, policy)
        cases = [
            ("found when nothing else is", "VNL.CFG", 0o644, 0, None, "Original"),
            ("any letter case", "vnl.cfg", 0o644, 0, None, "Original"),
            ("the user's own wins", "VNL.CFG", 0o644, 0, b"ZIPDATE=CUR\r\n", "Current"),
            ("writable by others: passed over", "VNL.CFG", 0o666, 0, None, "Latest"),
            ("writable by its group: passed over", "VNL.CFG", 0o664, 0, None, "Latest"),
            ("a stranger's: passed over", "VNL.CFG", 0o644, NOBODY, None, "Latest"),
        ]
        for what, name, mode, owner, user_text, policy in cases:
            with self.subTest(what):
                for old in (self.etc / "vnl").iterdir():
                    old.unlink()
                self.system_config(b"ZIPDATE=ORI\r\n", name, mode, owner)
                if user_text is None:
                    user.unlink(missing_ok=True)
                else:
                    user.parent.mkdir(parents=True, exist_ok=True)
                    user.write_bytes(user_text)
                run = self.run_vnl("/S")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.date_policy(), policy)

    def test_a_cfg_switch_leaves_etc_vnl_alone(self):
        self.system_config(b"ZIPDATE=ORI\r\n")
        (self.work / "site.cfg").write_bytes(b"ZIPDATE=CUR\r\n")
        run = self.run_vnl("/S", "/CFG=site.cfg")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.date_policy(), "Current")

    def test_a_comment_file_that_cannot_be_read_is_said_with_its_path_its_naming_and_why(self):
        etc_config = self.etc / "vnl" / "VNL.CFG"
        big = self.work / "BIG.TXT"
        big.write_bytes(b"x" * 70000)
        marked = self.work / "MARKED.TXT"
        marked.write_bytes(b"see PK\x05\x06 here")
        closed = self.work / "CLOSED.TXT"
        closed.write_bytes(b"secret")
        closed.chmod(0o600)
        drive = self.dir / "drive-c"
        drive.mkdir()
        # (what, VNL.CFG here or None, the /etc one or None, environment, user, the line's tail)
        cases = [
            ("the default, C:\\LOGO", None, None, {"VNL_DRIVE_C": str(drive)}, 0,
             f"{drive}/LOGO: comment file (the default, C:\\LOGO): no such file or directory"),
            ("named here", b"COMMENTFILE=missing.txt\r\n", None, {}, 0,
             f"{self.work}/missing.txt: comment file (COMMENTFILE= in {self.work}/VNL.CFG): "
             "no such file or directory"),
            ("named in /etc/vnl", None, b"COMMENTFILE=/nonexistent-vnl/logo.txt\r\n", {}, 0,
             "/nonexistent-vnl/logo.txt: comment file (COMMENTFILE= in /etc/vnl/VNL.CFG): no such file or directory"),
            ("a control character in the name, as '?'", b"COMMENTFILE=a\x1b[2J.txt\r\n", None, {}, 0,
             f"{self.work}/a?[2J.txt: comment file (COMMENTFILE= in {self.work}/VNL.CFG): no such file or directory"),
            ("too large", b"COMMENTFILE=BIG.TXT\r\n", None, {}, 0,
             f"{big}: comment file (COMMENTFILE= in {self.work}/VNL.CFG): larger than 65,535 bytes"),
            ("holding an end record's signature", b"COMMENTFILE=MARKED.TXT\r\n", None, {}, 0,
             f"{marked}: comment file (COMMENTFILE= in {self.work}/VNL.CFG): it holds a ZIP end-record signature"),
            ("not readable by nobody", None, b"COMMENTFILE=" + str(closed).encode() + b"\r\n", {}, NOBODY,
             f"{closed}: comment file (COMMENTFILE= in /etc/vnl/VNL.CFG): permission denied"),
        ]
        for what, here, system, env, user, tail in cases:
            with self.subTest(what):
                (self.work / "VNL.CFG").unlink(missing_ok=True)
                etc_config.unlink(missing_ok=True)
                if here is not None:
                    (self.work / "VNL.CFG").write_bytes(here)
                if system is not None:
                    self.system_config(system)
                before = self.archive.read_bytes()
                if user:
                    self.work.chmod(0o777)
                    run = self.run_vnl_as(user, **env)
                else:
                    run = self.run_vnl(**env)
                self.assertEqual(run.returncode, 1, run.stdout.decode())
                lines = run.stderr.decode().splitlines()
                self.assertIn(f"vnl: {tail}", lines)
                self.assertTrue(lines[-1].startswith("vnl: Unable to read ZIP Comment File "), lines)
                self.assertEqual(self.archive.read_bytes(), before)

    def run_vnl_as(self, user: int, **env):
        full = {k: v for k, v in os.environ.items() if not k.startswith(("VNL_", "XDG_"))}
        full.update(HOME=str(self.home), PATH="/usr/bin:/bin", VNL_HOME=str(self.work), **env)
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", OWN_ETC, str(self.etc),
                               "setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", BINARY],
                              cwd=self.work, env=full, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


if __name__ == "__main__":
    unittest.main()
