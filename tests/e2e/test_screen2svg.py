"""tools/screen2svg.py: screen dumps drawn as SVG with the VGA palette and code page 437
glyphs, frames that join, and the README picture made from a real run."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

from vnlrun import BINARY, CP437, COLUMNS, cp437

SOURCE = Path(os.environ.get("VNL_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
TOOL = SOURCE / "tools" / "screen2svg.py"
sys.path.insert(0, str(TOOL.parent))
sys.dont_write_bytecode = True  # leave no cache in tools/
import screen2svg  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
VGA = ("#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
       "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF")


class Dump:
    """A synthetic screen dump, written cell by cell."""

    def __init__(self, rows: int):
        self.cells = bytearray(rows * COLUMNS * 2)

    def put(self, column: int, row: int, text, attr: int):
        data = cp437(text) if isinstance(text, str) else bytes(text)
        for i, char in enumerate(data):
            at = ((row - 1) * COLUMNS + column - 1 + i) * 2
            self.cells[at:at + 2] = bytes((char, attr))
        return self

    def svg(self, **options) -> ET.Element:
        return ET.fromstring(screen2svg.render_svg(bytes(self.cells), **options).encode("utf-8"))


def glyphs(root) -> dict:
    """(column, row) -> (glyph, fill, class) of every glyph drawn as text, found by its place."""
    found = {}
    for group in root.iter(SVG + "g"):
        for text in group.findall(SVG + "text"):
            column = round((float(text.get("x")) - screen2svg.GLYPH_INSET) / screen2svg.CELL_WIDTH) + 1
            row = round((float(text.get("y")) - screen2svg.BASELINE) / screen2svg.CELL_HEIGHT) + 1
            found[column, row] = (text.text, group.get("fill"), group.get("class"))
    return found


def row_text(root, row: int) -> str:
    shown = glyphs(root)
    return "".join(shown.get((column, row), (" ",))[0] for column in range(1, COLUMNS + 1)).rstrip()


def background_fills(root) -> set:
    return {r.get("fill") for r in root.iter(SVG + "rect")}


class RenderingTest(unittest.TestCase):
    def test_size_follows_the_rows_and_the_scale(self):
        root = Dump(3).svg(scale=2)
        self.assertEqual(root.get("viewBox"), "0 0 720 48")
        self.assertEqual((root.get("width"), root.get("height")), ("1440", "96"))

    def test_every_colour_is_the_vga_palette(self):
        dump = Dump(2)
        for colour in range(16):
            dump.put(1 + colour * 2, 1, "A", colour)  # foreground on black
        for colour in range(8):
            dump.put(1 + colour * 2, 2, "B", colour << 4 | 15)  # white on each background
        root = dump.svg()
        self.assertEqual({fill for glyph, fill, _ in glyphs(root).values() if glyph == "A"}, set(VGA))
        self.assertTrue(set(VGA[1:8]) <= background_fills(root))
        self.assertEqual(screen2svg.PALETTE, VGA)

    def test_texts_keep_code_page_437_glyphs_and_markup_characters(self):
        root = Dump(2).put(3, 1, "Hello <&> ☺ é", 0x1E).put(1, 2, bytes([0x01, 0x7F, 0xE0]), 0x07).svg()
        self.assertEqual(row_text(root, 1), "  Hello <&> ☺ é")
        self.assertEqual(row_text(root, 2), "☺⌂α")
        self.assertEqual(glyphs(root)[3, 1], ("H", "#FFFF55", None))
        self.assertEqual(glyphs(root)[1, 2], ("☺", "#AAAAAA", None))
        self.assertEqual(float(next(root.iter(SVG + "text")).get("x")), 18 + screen2svg.GLYPH_INSET)
        self.assertIn("#0000AA", background_fills(root))

    def test_blinking_cells_animate_unless_static(self):
        dump = Dump(1).put(1, 1, "Stripping", 0xDC).put(20, 1, "still", 0x5C)
        animated = glyphs(dump.svg())
        self.assertEqual({animated[column, 1] for column in (1, 9)}, {("S", "#FF5555", "blink"), ("g", "#FF5555", "blink")})
        self.assertEqual(animated[20, 1], ("s", "#FF5555", None))
        self.assertIn("@keyframes blink", dump.svg().find(SVG + "style").text)
        self.assertIn("#AA00AA", background_fills(dump.svg()))
        static = dump.svg(animate_blink=False)
        self.assertIsNone(static.find(SVG + "style"))
        self.assertEqual(row_text(static, 1), "Stripping          still")
        self.assertEqual({cls for _, _, cls in glyphs(static).values()}, {None})

    def test_frames_and_blocks_are_shapes_not_text(self):
        frame = bytes([0xD5, 0xCD, 0xB8]), bytes([0xB3, 0xFE, 0xB3]), bytes([0xD4, 0xCD, 0xBE])
        dump = Dump(3)
        for row, cells in enumerate(frame, 1):
            dump.put(1, row, cells, 0x51)
        root = dump.svg()
        self.assertEqual(glyphs(root), {})
        self.assertEqual({p.get("fill") for p in root.iter(SVG + "path")}, {"#0000AA"})

    def test_blank_cells_draw_nothing(self):
        root = Dump(1).put(1, 1, bytes([0x00, 0x20, 0xFF]), 0x07).svg()
        self.assertEqual(glyphs(root), {})
        self.assertEqual(list(root.iter(SVG + "path")), [])


class BoxDrawingTest(unittest.TestCase):
    """Each box character's arms reach exactly the cell edges they name, double arms with two
    strokes, so neighbouring frame cells join."""
    BOX_BYTES = range(0xB3, 0xDB)

    def test_names_give_the_arms(self):
        cases = {
            0xB3: {"up": 1, "down": 1},  # │
            0xC4: {"left": 1, "right": 1},  # ─
            0xC9: {"down": 2, "right": 2},  # ╔
            0xD5: {"down": 1, "right": 2},  # ╒
            0xD6: {"down": 2, "right": 1},  # ╓
            0xBD: {"up": 2, "left": 1},  # ╜
            0xCE: {"up": 2, "down": 2, "left": 2, "right": 2},  # ╬
            0xD8: {"up": 1, "down": 1, "left": 2, "right": 2},  # ╪
        }
        for byte, arms in cases.items():
            with self.subTest(glyph=CP437[byte]):
                self.assertEqual(screen2svg.box_arms(CP437[byte]), arms)
        for byte in self.BOX_BYTES:
            with self.subTest(glyph=CP437[byte]):
                self.assertTrue(screen2svg.box_arms(CP437[byte]))
        self.assertEqual(screen2svg.box_arms("A"), {})
        self.assertEqual(screen2svg.box_arms(CP437[0xDB]), {})

    def test_strokes_touch_the_edges_of_their_arms(self):
        width, height = screen2svg.CELL_WIDTH, screen2svg.CELL_HEIGHT
        edges = {
            "left": lambda x, y, w, h: x <= 0,
            "right": lambda x, y, w, h: x + w >= width,
            "up": lambda x, y, w, h: y <= 0,
            "down": lambda x, y, w, h: y + h >= height,
        }
        for byte in self.BOX_BYTES:
            arms = screen2svg.box_arms(CP437[byte])
            strokes = screen2svg.box_strokes(arms)
            for arm, touches in edges.items():
                with self.subTest(glyph=CP437[byte], arm=arm):
                    self.assertEqual(sum(1 for s in strokes if touches(*s)), arms.get(arm, 0))
            for x, y, w, h in strokes:
                self.assertTrue(0 <= x and x + w <= width and 0 <= y and y + h <= height)


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vnl-svg-"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_tool(self, *args):
        return subprocess.run([sys.executable, str(TOOL), *map(str, args)], capture_output=True, text=True)

    def test_writes_the_svg_file(self):
        dump = self.dir / "screen.dump"
        dump.write_bytes(bytes(Dump(25).put(1, 1, "Varnelle", 0x5F).cells))
        result = self.run_tool(dump, "-o", self.dir / "screen.svg", "--title", "a run")
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(self.dir / "screen.svg").getroot()
        self.assertEqual(root.find(SVG + "title").text, "a run")
        self.assertEqual(row_text(root, 1), "Varnelle")
        self.assertEqual(glyphs(root)[1, 1][1], "#FFFFFF")

    def test_refuses_a_file_that_is_no_screen_dump(self):
        dump = self.dir / "short.dump"
        dump.write_bytes(bytes(159))
        result = self.run_tool(dump, "-o", self.dir / "out.svg")
        self.assertEqual(result.returncode, 1)
        self.assertIn("rows of 160 bytes", result.stderr)
        self.assertFalse((self.dir / "out.svg").exists())

    def test_png_where_a_converter_is_installed(self):
        if not any(shutil.which(program) for program, _ in screen2svg.CONVERTERS):
            self.skipTest("no SVG converter installed")
        dump = self.dir / "screen.dump"
        dump.write_bytes(bytes(Dump(10).put(1, 1, "PNG", 0x0F).cells))
        result = self.run_tool(dump, "--png", self.dir / "screen.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        png = (self.dir / "screen.png").read_bytes()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (720, 160))


class ReadmePictureTest(unittest.TestCase):
    def test_the_picture_comes_from_a_real_run_on_the_examples(self):
        work = Path(tempfile.mkdtemp(prefix="vnl-picture-"))
        self.addCleanup(shutil.rmtree, work, True)
        env = dict(os.environ, VNL_BINARY=BINARY)
        result = subprocess.run([str(SOURCE / "tools" / "readme-picture"), str(work / "screen.svg")],
                                capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        root = ET.parse(work / "screen.svg").getroot()
        shown = "\n".join(row_text(root, row) for row in range(1, 26)).upper()
        for archive in (SOURCE / "examples").iterdir():
            if archive.suffix.lower() == ".zip":
                self.assertIn(archive.name.upper(), shown)
        self.assertIn("COMMENTED!", shown)
        self.assertIn("FILES WERE PROCESSED", shown)


if __name__ == "__main__":
    unittest.main()
