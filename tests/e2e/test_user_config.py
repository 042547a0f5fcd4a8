"""Settings where users of this host keep them: $XDG_CONFIG_HOME/vnl/VNL.CFG, or
~/.config/vnl/VNL.CFG, after the current directory, the program's directory and PATH."""
import os
import time
import unittest

from vnlrun import ScratchTestCase

PRESET_NS = 1_000_000_000_123_456_789  # an archive date no policy but Original keeps


class UserConfigTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.archive = self.corpus("infozip-store.zip")
        self.home = self.dir / "home"
        self.home.mkdir()

    def date_policy(self, run) -> str:
        """The policy the run applied, read off the archive's new date."""
        mtime = self.archive.stat().st_mtime_ns
        if mtime == PRESET_NS:
            return "Original"
        return "Current" if abs(mtime / 1e9 - time.time()) < 60 else "Latest"

    def run_with(self, **env):
        env.setdefault("HOME", str(self.home))
        env.setdefault("PATH", "/usr/bin:/bin")
        os.utime(self.archive, ns=(PRESET_NS, PRESET_NS))
        run = self.vnl("/S", env=env)
        self.assertEqual(run.code, 0, run.text)
        return run

    def test_the_user_configuration_is_found_last(self):
        xdg = self.dir / "xdg"
        cases = [
            ("XDG_CONFIG_HOME, any letter case", {"XDG_CONFIG_HOME": str(xdg)}, xdg / "vnl" / "vnl.cfg", "Original"),
            ("~/.config without XDG_CONFIG_HOME", {}, self.home / ".config" / "vnl" / "VNL.CFG", "Current"),
            ("a relative XDG_CONFIG_HOME is not used", {"XDG_CONFIG_HOME": "xdg"}, self.home / ".config" / "vnl" / "VNL.CFG", "Current"),
        ]
        for label, env, path, policy in cases:
            with self.subTest(label):
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(b"ZIPDATE=ORI\r\n" if policy == "Original" else b"ZIPDATE=CUR\r\n")
                self.assertEqual(self.date_policy(self.run_with(**env)), policy)
                path.unlink()

    def test_a_nearer_configuration_wins(self):
        user = self.home / ".config" / "vnl" / "VNL.CFG"
        user.parent.mkdir(parents=True)
        user.write_bytes(b"ZIPDATE=CUR\r\n")
        self.write("VNL.CFG", "ZIPDATE=ORI\r\n")
        self.assertEqual(self.date_policy(self.run_with()), "Original")

    def test_no_configuration_anywhere_keeps_the_defaults(self):
        self.assertEqual(self.date_policy(self.run_with()), "Latest")


if __name__ == "__main__":
    unittest.main()
