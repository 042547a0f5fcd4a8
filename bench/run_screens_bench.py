#!/usr/bin/env python3
"""A long batch as its user sees it: how many archives a second a strip run gets through,
headless (standard output a pipe) and in a pseudo-terminal of 80 x 25, and how the time of a
headless run divides between the archive work (the rewrite of each archive) and everything
around it (progress text, result line, panel, log, key test, directory search).

The split comes from perf's call graph when perf is there: the share of samples under
RewriteArchiveComment is the archive work. The panel's cost by screen height is measured
too: the same run at 10, 25 and 60 rows.

usage: bench/run_screens_bench.py [--archives 10000] [--binary build/vnl]
"""
import argparse
import fcntl
import os
import pty
import shutil
import struct
import subprocess
import tempfile
import termios
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def make_archives(directory: Path, count: int):
    data = (ROOT / "tests" / "corpus" / "infozip-store.zip").read_bytes()
    for i in range(count):
        (directory / f"a{i:05}.zip").write_bytes(data)


def environment(directory: Path, rows=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_")}
    env["VNL_HOME"] = str(directory)
    if rows:
        env["VNL_ROWS"] = str(rows)
    return env


def headless(binary, directory, rows=25, wrapper=()):
    started = time.perf_counter()
    proc = subprocess.run([*wrapper, binary, "/S"], cwd=directory, env=environment(directory, rows),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        raise SystemExit(f"vnl ended with {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return elapsed


def in_terminal(binary, directory):
    """The run with a pseudo-terminal of 80 x 25 as its terminal; everything sent is read."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = environment(directory)
    env["TERM"] = "xterm-256color"
    started = time.perf_counter()
    proc = subprocess.Popen([binary, "/S"], cwd=directory, env=env, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    sent = 0
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other side is gone
            break
        if not chunk:
            break
        sent += len(chunk)
    proc.wait()
    elapsed = time.perf_counter() - started
    os.close(master)
    return elapsed, sent


def archive_share(binary, directory):
    """Share of the run's samples under the archive rewrite, from perf; None without perf."""
    if not shutil.which("perf"):
        return None
    data = directory / "perf.data"
    record = subprocess.run(["perf", "record", "-q", "-F", "2000", "--call-graph", "dwarf", "-o", str(data),
                             binary, "/S"], cwd=directory, env=environment(directory),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if record.returncode != 0:
        return None
    report = subprocess.run(["perf", "report", "-i", str(data), "--children", "--sort", "sym", "--stdio"],
                            capture_output=True, text=True).stdout
    data.unlink(missing_ok=True)
    shares = {}
    for line in report.splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[0].endswith("%") and parts[2] == "[.]":
            shares.setdefault(" ".join(parts[3:]), float(parts[0][:-1]))
    return shares


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--archives", type=int, default=10000)
    parser.add_argument("--binary", default=str(ROOT / "build" / "vnl"))
    args = parser.parse_args()
    binary = str(Path(args.binary).resolve())
    work = Path(tempfile.mkdtemp(prefix="vnl-bench-"))
    try:
        make_archives(work, args.archives)
        headless(binary, work)  # warm the page cache
        n = args.archives
        runs = {rows: min(headless(binary, work, rows) for _ in range(3)) for rows in (10, 25, 60)}
        terminal, sent = min(in_terminal(binary, work) for _ in range(3))
        print(f"{n} archives, strip runs, best of 3")
        print("| run | seconds | archives/s | per archive |")
        print("|---|---|---|---|")
        for rows, seconds in runs.items():
            print(f"| headless, {rows} rows | {seconds:.3f} | {n / seconds:,.0f} | {seconds / n * 1e6:.1f} us |")
        print(f"| terminal 80 x 25 | {terminal:.3f} | {n / terminal:,.0f} | {terminal / n * 1e6:.1f} us |")
        print(f"terminal output: {sent:,} bytes")
        per_row = (runs[60] - runs[10]) / (50 * n)
        print(f"each panel row costs {per_row * 1e9:.0f} ns per archive "
              f"(60 rows against 10); at 25 rows the panel's 20 rows are "
              f"{20 * per_row * n / runs[25] * 100:.0f}% of the run")
        shares = archive_share(binary, work)
        if shares is None:
            print("perf is not available: the split by call graph is not measured")
            return
        total = shares.get("vnl::RunProgram", 100.0)
        archive = shares.get("vnl::RewriteArchiveComment", 0.0)
        print(f"headless 25 rows, by perf's call graph: archive work {archive / total * 100:.0f}%, "
              f"outside it {(total - archive) / total * 100:.0f}% of the run")
        for name in ("vnl::AddResult", "vnl::LogFailure", "vnl::WriteMarked", "pc::bios::video::scroll_up",
                     "vnl::PutTextCentred", "vnl::LoadSettings"):
            if name in shares:
                print(f"  {name}: {shares[name] / total * 100:.1f}%")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
