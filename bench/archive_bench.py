#!/usr/bin/env python3
"""Archive editing costs, measured on the built vnl.

Prints the time per archive of strip runs and comment runs over archives of 1 KB and of
100 MB (a stored member of zeros over a hole, so the disk holds almost nothing), and the
time of the newest-member walk over an archive of 100,000 members. The rewrite touches only
an archive's end, so its cost should not grow with the archive's size; the walk reads the
central directory in large blocks, so its system calls grow with the directory's bytes, not
with three calls per member.

Usage: bench/archive_bench.py [--vnl build/vnl] [--copies 20] [--members 100000]
"""
import argparse
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zipfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
COMMENT = b"\r\n  Stamped by the benchmark board\r\n  Call again!\r\n"
DOS_DATE = (2019 - 1980) << 9 | 5 << 5 | 6   # 6 May 2019
DOS_TIME = 7 << 11 | 8 << 5 | 5              # 07:08:10


def stored_member_zip(path: Path, name: bytes, size: int, crc: int) -> None:
    """An archive of one stored member of size zero bytes; the data is left as a hole."""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, DOS_TIME, DOS_DATE, crc, size, size, len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, DOS_TIME, DOS_DATE, crc, size, size,
                          len(name), 0, 0, 0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(local + name)
        out.seek(len(local) + len(name) + size)
        directory_at = out.tell()
        out.write(central + name)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name), directory_at, 0))


def zeros_crc(size: int) -> int:
    block = bytes(1 << 20)
    crc = 0
    for start in range(0, size, len(block)):
        crc = zlib.crc32(block[: min(len(block), size - start)], crc)
    return crc


def many_members_zip(path: Path, members: int) -> int:
    """An archive of empty stored members with spread dates; gives the newest packed date."""
    locals_, centrals, newest = [], [], 0
    offset = 0
    for number in range(members):
        name = b"F%06d.TXT" % number
        date = (2000 + number % 40 - 1980) << 9 | (1 + number % 12) << 5 | (1 + number % 28)
        newest = max(newest, date << 16)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, date, 0, 0, 0, len(name), 0) + name
        centrals.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, date, 0, 0, 0, len(name),
                                    0, 0, 0, 0, 0, offset) + name)
        locals_.append(local)
        offset += len(local)
    directory = b"".join(centrals)
    tail = b""
    count = members
    if members > 0xFFFF:
        # More members than the end record's 16-bit counts hold: zip64 end record and locator.
        record_at = offset + len(directory)
        tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, members, members, len(directory), offset)
        tail += struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
        count = 0xFFFF
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), offset, 0)
    path.write_bytes(b"".join(locals_) + directory + tail + end)
    return newest


def run_vnl(vnl: str, folder: Path, *switches: str) -> float:
    env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
    env.update(VNL_HOME=str(folder), VNL_ROWS="25")
    started = time.perf_counter()
    done = subprocess.run([vnl, "*.ZIP", *switches], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"vnl ended with {done.returncode} in {folder}:\n{done.stdout.decode(errors='replace')}")
    return elapsed


def system_calls(vnl: str, folder: Path, *switches: str) -> dict:
    """Counts of the file system calls of one run, when strace is there."""
    if shutil.which("strace") is None:
        return {}
    env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
    env.update(VNL_HOME=str(folder), VNL_ROWS="25")
    report = folder / "strace.txt"
    subprocess.run(["strace", "-f", "-c", "-o", str(report), "-e", "trace=read,write,lseek,ftruncate", vnl, "*.ZIP",
                    *switches], cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    counts = {}
    for line in report.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in ("read", "write", "lseek", "ftruncate") and fields[3].isdigit():
            counts[fields[-1]] = int(fields[3])
    report.unlink()
    return counts


def check_comment(archive: Path, expected: bytes) -> None:
    with zipfile.ZipFile(archive) as opened:
        if opened.comment != expected:
            raise SystemExit(f"{archive} holds the comment {opened.comment!r}")


def prepare(folder: Path, strip: bool) -> None:
    (folder / "BOARD.TXT").write_bytes(COMMENT)
    (folder / "VNL.CFG").write_bytes(b"COMMENTFILE=STRIP\r\n" if strip else b"COMMENTFILE=BOARD.TXT\r\n")


def per_archive(vnl: str, scratch: Path, label: str, size: int, copies: int, strip: bool) -> None:
    crc = zeros_crc(size)
    timings = {}
    for count in (1, copies):
        folder = scratch / f"{label}-{count}-{'strip' if strip else 'comment'}"
        folder.mkdir()
        prepare(folder, strip)
        for number in range(count):
            stored_member_zip(folder / f"A{number:04d}.ZIP", b"ZEROS.BIN", size, crc)
        run_vnl(vnl, folder)  # the first run stamps; the timed one rewrites what is there
        timings[count] = min(run_vnl(vnl, folder) for _ in range(3))
        check_comment(folder / "A0000.ZIP", b"" if strip else COMMENT)
        if count == copies:
            calls = system_calls(vnl, folder)
        shutil.rmtree(folder)
    each = (timings[copies] - timings[1]) / (copies - 1)
    per = " ".join(f"{name} {calls[name] / copies:.1f}" for name in sorted(calls))
    print(f"{label:>7} {'strip' if strip else 'comment':<8} {each * 1000:8.3f} ms per archive"
          f"   (run of 1: {timings[1] * 1000:.1f} ms; calls per archive: {per or 'no strace'})")


def walk(vnl: str, scratch: Path, members: int) -> None:
    folder = scratch / f"walk-{members}"
    folder.mkdir()
    prepare(folder, strip=False)
    many_members_zip(folder / "MANY.ZIP", members)
    size = (folder / "MANY.ZIP").stat().st_size
    run_vnl(vnl, folder)
    elapsed = min(run_vnl(vnl, folder) for _ in range(3))
    current = min(run_vnl(vnl, folder, "/C") for _ in range(3))
    calls = system_calls(vnl, folder)
    check_comment(folder / "MANY.ZIP", COMMENT)
    print(f"{members:>7} members ({size / 1e6:.1f} MB): Latest run {elapsed * 1000:8.1f} ms, without the walk (/C) "
          f"{current * 1000:.1f} ms, walk {(elapsed - current) * 1e6 / members:.2f} us per member; "
          f"read calls {calls.get('read', '?')}, lseek calls {calls.get('lseek', '?')}")
    shutil.rmtree(folder)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vnl", default=str(ROOT / "build" / "vnl"))
    parser.add_argument("--copies", type=int, default=20)
    parser.add_argument("--members", type=int, default=100_000)
    args = parser.parse_args()
    args.vnl = str(Path(args.vnl).resolve())
    if not Path(args.vnl).exists():
        raise SystemExit(f"no vnl at {args.vnl}: build it first (cmake -S . -B build && cmake --build build)")
    scratch = Path(tempfile.mkdtemp(prefix="vnl-bench-"))
    try:
        print(f"vnl: {args.vnl}; {args.copies} archives per run, best of 3 runs", flush=True)
        for label, size in (("1 KB", 1024 - 120), ("100 MB", 100 * 1024 * 1024)):
            for strip in (True, False):
                per_archive(args.vnl, scratch, label, size, args.copies, strip)
        for members in (1_000, args.members):
            walk(args.vnl, scratch, members)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
