"""Running the built vnl as a user would, and reading what it left on the screen."""
import hashlib
import os
import platform
import shutil
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

BINARY = os.environ.get("VNL_BINARY", str(Path(__file__).resolve().parents[2] / "build" / "vnl"))
CORPUS = Path(os.environ.get("VNL_CORPUS_DIR", str(Path(__file__).resolve().parents[1] / "corpus")))
COLUMNS = 80
CP437_TABLE = Path(__file__).resolve().parents[2] / "src" / "tables" / "cp437.txt"


def _cp437_table():
    table = []
    for line in CP437_TABLE.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            table.append(chr(int(line.split("\t")[1][2:], 16)))
    return table


CP437 = _cp437_table()


def cp437(text: str) -> bytes:
    """A text in code page 437 bytes, as video memory holds it."""
    reverse = {ch: i for i, ch in enumerate(CP437)}
    return bytes(reverse[ch] if ord(ch) >= 0x80 else ord(ch) for ch in text)


@dataclass
class Screen:
    """The raw video memory image of VNL_SCREEN_DUMP: rows x 80 cells of (char, attr)."""
    raw: bytes

    @property
    def rows(self) -> int:
        return len(self.raw) // (2 * COLUMNS)

    def char(self, column: int, row: int) -> int:
        return self.raw[((row - 1) * COLUMNS + column - 1) * 2]

    def attr(self, column: int, row: int) -> int:
        return self.raw[((row - 1) * COLUMNS + column - 1) * 2 + 1]

    def row_bytes(self, row: int) -> bytes:
        return bytes(self.char(c, row) for c in range(1, COLUMNS + 1))

    def text(self, row: int) -> str:
        """Row as Unicode text (code page 437 glyphs)."""
        return "".join(CP437[b] for b in self.row_bytes(row))

    def attrs(self, column: int, row: int, length: int) -> list:
        return [self.attr(c, row) for c in range(column, column + length)]

    def find(self, text: str):
        """(column, row) of the first occurrence of text, or None."""
        for row in range(1, self.rows + 1):
            at = self.text(row).find(text)
            if at >= 0:
                return at + 1, row
        return None


@dataclass
class Run:
    code: int
    stdout: bytes
    stderr: bytes
    screen: Screen

    @property
    def text(self) -> str:
        return self.stdout.decode("utf-8", "replace")


def tree_digests(directory: Path, skip=()) -> dict:
    """Every file under directory but the folders in skip, links not followed, by its path:
    its SHA-256, its link, or "directory"; what a run must leave as it was."""
    found = {}
    for top, folders, files in os.walk(directory):
        folders[:] = [name for name in folders if Path(top, name) not in skip]
        for name in folders + files:
            path = Path(top, name)
            if path.is_symlink():
                found[str(path)] = "-> " + os.readlink(path)
            elif path.is_file():
                found[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
            else:
                found[str(path)] = "directory"
    return found



def written_facts(path: Path):
    """A file's size and change time, asked without opening it. A test that waits for vnl to
    edit an archive watches these: its own open of the archive, landing while vnl takes it,
    would be another process's open, and vnl fails an archive another process has open."""
    try:
        facts = path.stat()
    except OSError:
        return None
    return facts.st_size, facts.st_ctime_ns

# A runtime error or a stop that no archive brings about any more (a walk that fails is a
# failed archive) is put in by gdb where a rewrite begins, so its way out is still tried.
CAN_INJECT = shutil.which("gdb") is not None and platform.machine() == "x86_64"


def ended_at_rewrite(number: int = 1, function: str = "pc::runtime::run_error", argument: int = 100) -> list:
    """A prefix under which vnl goes on until the number-th archive's rewrite is called, and
    calls function(argument) in its place, as the batch would (x86-64: the argument in rdi);
    gdb says nothing on either output."""
    return ["gdb", "-q", "-batch", "-return-child-result", "-ex", "set logging file /dev/null",
            "-ex", "set logging redirect on", "-ex", "set logging enabled on", "-ex", "set print inferior-events off",
            "-ex", "break *vnl::RewriteArchiveComment", "-ex", f"ignore 1 {number - 1}", "-ex", "run",
            "-ex", f"set $rdi = {argument}", "-ex", f"jump *{function}", "--args"]


def run_vnl(args, cwd, env=None, stdin=b"", rows=None, timeout=120, prefix=()) -> Run:
    """Run vnl headless in cwd with a screen dump; stdin bytes are its keys. A prefix
    command (unshare, setpriv, prlimit) runs vnl in its place."""
    dump = Path(tempfile.mkstemp(prefix="vnl-dump-")[1])
    try:
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("VNL_") or k == "VNL_BINARY"}
        full_env.setdefault("HOME", str(cwd))
        full_env["VNL_SCREEN_DUMP"] = str(dump)
        full_env.setdefault("VNL_HOME", str(cwd))
        if rows is not None:
            full_env["VNL_ROWS"] = str(rows)
        full_env.update(env or {})
        proc = subprocess.run([*prefix, BINARY, *args], cwd=cwd, env=full_env, input=stdin,
                              capture_output=True, timeout=timeout)
        return Run(proc.returncode, proc.stdout, proc.stderr, Screen(dump.read_bytes()))
    finally:
        dump.unlink(missing_ok=True)


class ScratchTestCase(unittest.TestCase):
    """Each test gets a fresh directory; corpus archives are copied in on demand."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vnl-e2e-"))
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        subprocess.run(["chmod", "-R", "u+w", str(self.dir)], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def corpus(self, name: str, as_name: str = None) -> Path:
        target = self.dir / (as_name or name)
        shutil.copyfile(CORPUS / name, target)
        return target

    def write(self, name: str, data) -> Path:
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data.encode("latin-1") if isinstance(data, str) else data)
        return path

    def vnl(self, *args, **kwargs) -> Run:
        return run_vnl(list(args), self.dir, **kwargs)

    def in_tmux(self, command: str, timeout: float = 30):
        """Run a shell command in a terminal of 80 x 25 under a private tmux server; gives its
        exit status (None when it did not end in time) and the pane's lines once it ended."""
        tmux = ["tmux", "-L", f"vnl-{os.getpid()}-{id(self)}", "-f", "/dev/null"]
        done = self.dir / ".tmux-done"
        script = f"cd '{self.dir}' && ( {command} ); echo $? > '{done}'; sleep 60"
        subprocess.run(tmux + ["new-session", "-d", "-x", str(COLUMNS), "-y", "25", script], check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], capture_output=True)
        deadline = time.time() + timeout
        while not done.exists() and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)
        code = int(done.read_text()) if done.exists() else None
        shown = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True, check=True)
        return code, shown.stdout.splitlines()
