"""The build with the other compiler (clang when the suite is built with GCC, GCC when with
clang): a Release build of the program and its unit tests with warnings as errors, so code
that warns with either compiler at -O3 fails here. The package test makes the Release build
with the first compiler. Its install follows the GNUInstallDirs paths it is given."""
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from vnlrun import BINARY

BUILD = Path(BINARY).resolve().parent
SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
OTHER_BUILD = BUILD / "other-compiler-release"  # kept between runs, so a rebuild is quick


def cache_value(name: str) -> str:
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M)
    return found.group(1) if found else ""


class OtherCompilerTest(unittest.TestCase):
    def test_release_builds_without_a_warning_and_installs_where_told(self):
        if not (BUILD / "CMakeCache.txt").exists():
            self.skipTest(f"no CMake build at {BUILD}")
        if cache_value("VNL_SANITIZE") == "ON":
            self.skipTest("left to the normal build: sanitizers add nothing to a build check")
        first = cache_value("CMAKE_CXX_COMPILER_ID")
        wanted = ("g++", "gcc") if first == "Clang" else ("clang++", "clang")
        compiler, c_compiler = (shutil.which(name) for name in wanted)
        if compiler is None:
            self.skipTest(f"no {wanted[0]} beside {first}")
        cmake = cache_value("CMAKE_COMMAND") or "cmake"
        env = {k: v for k, v in os.environ.items() if k not in ("CXXFLAGS", "CFLAGS", "LDFLAGS", "CC", "CXX")}
        configured = subprocess.run(
            [cmake, "-S", str(SOURCE), "-B", str(OTHER_BUILD), "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_CXX_COMPILER={compiler}", f"-DCMAKE_C_COMPILER={c_compiler or compiler}",
             "-DVNL_WERROR=ON", "-DBUILD_TESTING=ON", "-DCMAKE_INSTALL_BINDIR=games",
             "-DCMAKE_INSTALL_MANDIR=man", "-DCMAKE_INSTALL_DOCDIR=doc/vnl-1.0"],
            env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        jobs = os.environ.get("VNL_JOBS", "2")
        built = subprocess.run([cmake, "--build", str(OTHER_BUILD), "-j", jobs], env=env, capture_output=True,
                               text=True, timeout=1800)
        self.assertEqual(built.returncode, 0, (built.stdout + built.stderr)[-8000:])
        self.assertNotIn("warning:", built.stdout + built.stderr)

        prefix = OTHER_BUILD / "installed"
        shutil.rmtree(prefix, ignore_errors=True)
        installed = subprocess.run([cmake, "--install", str(OTHER_BUILD), "--prefix", str(prefix)],
                                   capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        for path in ("games/vnl", "man/man1/vnl.1.gz", "doc/vnl-1.0/README.md", "doc/vnl-1.0/copyright"):
            self.assertTrue((prefix / path).is_file(), path)


if __name__ == "__main__":
    unittest.main()


class OwnBuildRuntimeTest(unittest.TestCase):
    def test_the_projects_own_build_carries_its_cxx_runtime(self):
        if not (BUILD / "CMakeCache.txt").exists():
            self.skipTest(f"no CMake build at {BUILD}")
        if cache_value("VNL_STATIC_CXX_RUNTIME") != "ON" or cache_value("VNL_SANITIZE") == "ON":
            self.skipTest("a build that loads the shared C++ run-time, as a distribution's does")
        dynamic = subprocess.run(["readelf", "-dW", BINARY], capture_output=True, text=True, check=True).stdout
        self.assertNotIn("libstdc++", dynamic)
        self.assertNotIn("libgcc_s", dynamic)
        done = subprocess.run([BINARY, "--version"], capture_output=True, text=True, check=True)
        self.assertEqual(done.stdout, "vnl 1.0\n")
