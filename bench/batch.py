#!/usr/bin/env python3
"""Whole runs of vnl as a user makes them, headless: many small archives stamped, dated and
stripped, and one large archive against a small one (the rewrite touches only the end).
Prints a Markdown table of wall time and peak memory per run.

    bench/batch.py [path/to/vnl]      (default: build/vnl; COUNT=1000 archives, LARGE_MIB=1024)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib
from pathlib import Path

VNL = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1] / "build" / "vnl").resolve()
COUNT = int(os.environ.get("COUNT", "1000"))
LARGE_MIB = int(os.environ.get("LARGE_MIB", "1024"))
COMMENT = b"\r\n   Downloaded from the benchmark board\r\n   Visit us again!\r\n"
CHUNK = 16 << 20


def small_archives(where: Path, count: int):
    for i in range(count):
        with zipfile.ZipFile(where / f"A{i:05d}.ZIP", "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("README.TXT", (1994, 3, 7, 14, 5, 0)), "unpack anywhere\r\n" * 50)
            z.writestr(zipfile.ZipInfo("DATA.BIN", (1996, 12, 31, 11, 59, 0)), os.urandom(512))


def large_archive(path: Path, size: int):
    """One stored member of size zero bytes, written sparse where the file system allows."""
    name = b"BIG.DAT"
    crc = 0
    zeros = bytes(CHUNK)
    for left in range(size, 0, -CHUNK):
        crc = zlib.crc32(zeros[:min(CHUNK, left)], crc)
    dos_time, dos_date = (11 << 11) | (59 << 5), (16 << 9) | (12 << 5) | 31
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, dos_time, dos_date, crc, size, size, len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, dos_time, dos_date, crc, size,
                          size, len(name), 0, 0, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(local + name)
        f.seek(size, os.SEEK_CUR)
        directory = f.tell()
        f.write(central + name)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name), directory, 0))


def timed_run(cwd: Path, *args):
    """Wall seconds and peak resident memory (KiB, None without GNU time) of one headless run.
    The peak comes from GNU time: a child of this Python would count Python's own pages."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
    env["VNL_HOME"] = str(cwd)
    gnu_time = shutil.which("time", path="/usr/bin:/bin")
    peak_file = cwd / "peak.txt"
    command = [gnu_time, "-f", "%M", "-o", str(peak_file)] if gnu_time else []
    start = time.perf_counter()
    done = subprocess.run([*command, str(VNL), *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"vnl {' '.join(args)} exited with {done.returncode} in {cwd}")
    peak = int(peak_file.read_text().split()[-1]) if gnu_time else None
    return seconds, peak


def main():
    if not VNL.exists():
        raise SystemExit(f"{VNL} not found: build the vnl target first")
    work = Path(tempfile.mkdtemp(prefix="vnl-bench-"))
    try:
        (work / "COMMENT.TXT").write_bytes(COMMENT)
        (work / "VNL.CFG").write_text("COMMENTFILE=COMMENT.TXT\n")
        many = work / "many"
        many.mkdir()
        shutil.copy(work / "COMMENT.TXT", many)
        shutil.copy(work / "VNL.CFG", many)
        small_archives(many, COUNT)
        one = work / "one"
        one.mkdir()
        shutil.copy(work / "COMMENT.TXT", one)
        shutil.copy(work / "VNL.CFG", one)
        small_archives(one, 1)
        large = work / "large"
        large.mkdir()
        shutil.copy(work / "COMMENT.TXT", large)
        shutil.copy(work / "VNL.CFG", large)
        large_archive(large / "BIG.ZIP", LARGE_MIB << 20)

        rows = [
            (f"stamp {COUNT} archives, newest-member date (/L)", many, ()),
            (f"stamp {COUNT} archives again, original date (/O)", many, ("/O",)),
            (f"strip {COUNT} archives, current date (/C)", many, ("/S", "/C")),
            ("stamp 1 small archive (2 members, 1 KiB)", one, ()),
            (f"stamp 1 archive of {LARGE_MIB} MiB", large, ()),
        ]
        print("| Run | Wall time | Per archive | Peak memory |")
        print("|---|---|---|---|")
        for label, cwd, args in rows:
            seconds, peak_kib = timed_run(cwd, *args)
            archives = COUNT if cwd is many else 1
            peak = f"{peak_kib / 1024:.1f} MiB" if peak_kib else "(no GNU time)"
            print(f"| {label} | {seconds * 1000:.0f} ms | {seconds * 1e6 / archives:.0f} µs | {peak} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
