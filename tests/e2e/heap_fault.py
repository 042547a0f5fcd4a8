"""A runtime error on demand, for the tests of what one does: an exhausted heap.

One archive's bytes never end a run, so the tests run VNL under a limit of address space
(prlimit --as) that the run fits up to one archive whose central directory is larger than an
archive's tail: its newest-member walk takes a block of a quarter megabyte of its own, and
there the heap gives out, runtime error 203, before that archive is written. The limit is
found by running the same batch with a small archive in that one's place, on a copy of the
files, so the archives before it are stamped as in any run. Builds that need far more address space
(sanitizers) cannot be limited so: the tests skip there."""
import shutil
import subprocess
import zipfile
from pathlib import Path

from vnlrun import run_vnl

# The walk's own block, less what a run may take beyond the limit found in /C mode.
SLACK = 128 * 1024
LARGEST_TRIED = 512 * 1024 * 1024
PREFIX = ("prlimit",)


WIDE = 64 * 1024  # a file larger than this is the wide archive


def wide_directory_archive(path: Path, members: int = 1500):
    """An archive whose central directory (about 120 KB) lies beyond an archive's tail."""
    with zipfile.ZipFile(path, "w") as archive:
        for number in range(members):
            archive.writestr(f"member-{number:05d}-with-a-name-long-enough-to-widen-the-directory.txt", b"")
    return path


def _narrowed(directory: Path):
    """Every wide archive of the directory replaced by a small one of the same name."""
    for path in directory.iterdir():
        if path.is_file() and not path.is_symlink() and path.stat().st_size > WIDE:
            with zipfile.ZipFile(path, "w") as archive:
                archive.writestr("small.txt", b"small\n")


def _limited(limit: int, prefix=()) -> list:
    # The limit binds VNL alone, inside whatever runs it (setpriv, unshare, gdb).
    return [*prefix, *PREFIX, f"--as={limit}"]


class _Snapshot:
    """Directories as they were, put back after every run (owners and times kept)."""

    def __init__(self, *directories: Path):
        self.kept = []
        for directory in dict.fromkeys(directories):
            saved = directory.with_name(directory.name + ".saved")
            subprocess.run(["cp", "-a", str(directory), str(saved)], check=True)
            self.kept.append((directory, saved))

    def restore(self):
        for directory, saved in self.kept:
            shutil.rmtree(directory)
            subprocess.run(["cp", "-a", str(saved), str(directory)], check=True)

    def drop(self):
        self.restore()
        for _, saved in self.kept:
            shutil.rmtree(saved)


def exhausting_limit(cwd: Path, args, files: Path = None, env=None, **kwargs):
    """The address-space limit under which `vnl args` in cwd (args in /L mode) ends in
    runtime error 203 at the first archive with a wide directory; None when this build cannot
    run under any limit tried. The current directory and the files (when elsewhere) are left
    as they were: no archive stamped, no report written."""
    snapshot = _Snapshot(cwd, files or cwd)

    def completes(limit: int) -> bool:
        snapshot.restore()
        _narrowed(files or cwd)
        return run_vnl(list(args), cwd, env=env, prefix=_limited(limit), **kwargs).code == 0

    try:
        if not completes(LARGEST_TRIED):
            return None
        low, high = 1 << 20, LARGEST_TRIED
        while high - low > 4096:
            middle = (low + high) // 2
            low, high = (low, middle) if completes(middle) else (middle, high)
        return high + SLACK
    finally:
        snapshot.drop()


def exhausting_prefix(test, cwd: Path, args, files: Path = None, env=None, prefix=(), **kwargs) -> list:
    """The command prefix for a run that ends in an exhausted heap, or the test skipped."""
    if shutil.which("prlimit") is None:
        test.skipTest("prlimit is not installed")
    limit = exhausting_limit(cwd, args, files=files, env=env, **kwargs)
    if limit is None:
        test.skipTest("this build needs more address space than any limit tried (sanitizers)")
    return _limited(limit, prefix)
