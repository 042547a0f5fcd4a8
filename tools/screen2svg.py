#!/usr/bin/env python3
"""Turns a VNL_SCREEN_DUMP file into an SVG picture of the PC text screen, and into a PNG where
a converter is installed.

The dump is video memory as the program left it: rows x 80 cells of two bytes, the code page
437 character and its attribute (bits 0-3 foreground, 4-6 background, bit 7 blink). Cells are
9 x 16 units, the VGA text font's size; colours are the VGA palette. Box-drawing and block
characters are drawn as shapes so that frames join up whatever font the viewer has; every
other character is text in a monospaced font, placed in its cell.

    tools/screen2svg.py DUMP [-o OUT.svg] [--png OUT.png] [--static] [--scale N]
"""
import argparse
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import xml.etree.ElementTree as ET
from pathlib import Path

COLUMNS = 80
CELL_WIDTH = 9  # VGA text font: 9 x 16 pixels a cell
CELL_HEIGHT = 16
BASELINE = 12  # text baseline below the cell's top
FONT_SIZE = 14
FONT_FAMILY = "DejaVu Sans Mono, Menlo, Consolas, Liberation Mono, monospace"
GLYPH_INSET = 0.3  # a monospaced glyph's advance is about 0.6 em: this centres it in the cell
LINE = 1.2  # box-drawing stroke
DOUBLE_GAP = 1.5  # a double line's two strokes lie this far either side of the cell's middle
BLINK_PERIOD = "0.92s"  # VGA: 32 frames on, 32 off, at 70 Hz

# The VGA palette, colour numbers 0 to 15.
PALETTE = ("#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
           "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF")

CP437_TABLE = Path(__file__).resolve().parents[1] / "src" / "tables" / "cp437.txt"
BLANKS = {0x00, 0x20, 0xFF}

# Block characters as rectangles (x, y, width, height) in cell units. The 9th column of the
# line-graphics characters C0h-DFh repeats the 8th, so full and right-half blocks are 9 wide.
BLOCKS = {
    0xDB: (0, 0, 9, 16),  # full block
    0xDC: (0, 8, 9, 8),  # lower half
    0xDD: (0, 0, 4, 16),  # left half
    0xDE: (4, 0, 5, 16),  # right half
    0xDF: (0, 0, 9, 8),  # upper half
    0xFE: (1.5, 4.5, 6, 7),  # black square, the progress marker
}
# Shades: the dot pattern drawn as the share of foreground it shows.
SHADES = {0xB0: 0.25, 0xB1: 0.5, 0xB2: 0.75}

_WEIGHTS = {"LIGHT": 1, "SINGLE": 1, "DOUBLE": 2}
_DIRECTIONS = {"UP": ("up",), "DOWN": ("down",), "LEFT": ("left",), "RIGHT": ("right",),
               "VERTICAL": ("up", "down"), "HORIZONTAL": ("left", "right")}


def read_cp437(path: Path = CP437_TABLE) -> list:
    """The 256 glyphs of code page 437, from the table of byte, code point and glyph."""
    table = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            table.append(chr(int(line.split("\t")[1][2:], 16)))
    if len(table) != 256:
        raise ValueError(f"{path}: {len(table)} glyphs, not 256")
    return table


def box_arms(glyph: str) -> dict:
    """Weights (1 single, 2 double) of the up, down, left and right arms of a box-drawing
    character, read from its Unicode name; empty for any other character."""
    name = unicodedata.name(glyph, "")
    if not name.startswith("BOX DRAWINGS "):
        return {}
    arms = {}
    shared = None  # a leading weight ("DOUBLE DOWN AND LEFT") holds for every group
    for group in name[len("BOX DRAWINGS "):].split(" AND "):
        words = group.split()
        weight = next((_WEIGHTS[w] for w in words if w in _WEIGHTS), None)
        if shared is None:
            shared = weight
        for word in words:
            for arm in _DIRECTIONS.get(word, ()):
                arms[arm] = weight or shared
    if not arms or None in arms.values():
        return {}
    return arms


def _arm_end(near: int, far: int, single: bool, sign: int) -> float:
    """Offset from the cell's middle where a stroke of an arm stops, toward the arm's side (sign).
    near and far are the weights of the crossing arms on the stroke's side and the other side
    (for a single stroke: either crossing arm)."""
    if single:
        if near == 2 and far == 2:  # a double line crosses: stop at its near stroke
            return sign * DOUBLE_GAP
        if near == 2 or far == 2:  # a double line ends here: reach its far stroke
            return -sign * DOUBLE_GAP
        return 0.0
    if near:
        return sign * (DOUBLE_GAP if near == 2 else 0.0)
    return -sign * (DOUBLE_GAP if far == 2 else 0.0)


def _axis_strokes(before: int, after: int, cross_before: int, cross_after: int, length: float) -> list:
    """The strokes of the two arms along one axis of a cell: (from, to) along the axis and the
    offset across it from the middle."""
    middle = length / 2
    strokes = []
    for weight, sign in ((before, -1), (after, 1)):
        edge = middle + sign * middle
        if weight == 1:
            strokes.append((edge, middle + _arm_end(cross_before, cross_after, True, sign), 0.0))
        elif weight == 2:
            for side in (-1, 1):
                near, far = (cross_before, cross_after) if side < 0 else (cross_after, cross_before)
                strokes.append((edge, middle + _arm_end(near, far, False, sign), side * DOUBLE_GAP))
    return strokes


def _span(start: float, end: float, length: float) -> tuple:
    """A stroke's extent, widened by half a line to fill the joint, kept inside the cell."""
    low, high = sorted((start, end))
    low, high = max(0.0, low - LINE / 2), min(length, high + LINE / 2)
    return low, high - low


def box_strokes(arms: dict) -> list:
    """The strokes of a box-drawing character as rectangles (x, y, width, height) in cell units."""
    up, down, left, right = (arms.get(a, 0) for a in ("up", "down", "left", "right"))
    rects = []
    for start, end, offset in _axis_strokes(left, right, up, down, CELL_WIDTH):
        x, width = _span(start, end, CELL_WIDTH)
        rects.append((x, CELL_HEIGHT / 2 + offset - LINE / 2, width, LINE))
    for start, end, offset in _axis_strokes(up, down, left, right, CELL_HEIGHT):
        y, height = _span(start, end, CELL_HEIGHT)
        rects.append((CELL_WIDTH / 2 + offset - LINE / 2, y, LINE, height))
    return rects


def _number(value: float) -> str:
    return f"{value:.2f}".rstrip("0").rstrip(".")


def _rect_path(rects) -> str:
    return "".join(f"M{_number(x)} {_number(y)}h{_number(w)}v{_number(h)}h{_number(-w)}z"
                   for x, y, w, h in rects)


def render_svg(raw: bytes, animate_blink: bool = True, scale: float = 1.0, title: str = None,
               glyphs: list = None) -> str:
    """The SVG text of a screen dump."""
    if not raw or len(raw) % (2 * COLUMNS):
        raise ValueError(f"a screen dump holds rows of {2 * COLUMNS} bytes; this one has {len(raw)} bytes")
    glyphs = glyphs or read_cp437()
    rows = len(raw) // (2 * COLUMNS)
    width, height = COLUMNS * CELL_WIDTH, rows * CELL_HEIGHT
    svg = ET.Element("svg", xmlns="http://www.w3.org/2000/svg", version="1.1",
                     width=_number(width * scale), height=_number(height * scale),
                     viewBox=f"0 0 {width} {height}")
    if title:
        ET.SubElement(svg, "title").text = title
    if animate_blink:
        ET.SubElement(svg, "style").text = (
            f".blink{{animation:blink {BLINK_PERIOD} step-end infinite}}"
            "@keyframes blink{50%{opacity:0}}")
    ET.SubElement(svg, "rect", width=str(width), height=str(height), fill=PALETTE[0])
    background = ET.SubElement(svg, "g", {"shape-rendering": "crispEdges"})
    foreground = ET.SubElement(svg, "g", {"font-family": FONT_FAMILY, "font-size": str(FONT_SIZE)})
    for row in range(rows):
        cells = raw[row * COLUMNS * 2:(row + 1) * COLUMNS * 2]
        top = row * CELL_HEIGHT
        _draw_backgrounds(background, cells, top)
        _draw_foregrounds(foreground, cells, top, glyphs, animate_blink)
    ET.indent(svg, space="")
    return ET.tostring(svg, encoding="unicode", xml_declaration=True) + "\n"


def _draw_backgrounds(parent, cells: bytes, top: int):
    """One rectangle for each run of cells with the same non-black background."""
    column = 0
    while column < COLUMNS:
        colour = (cells[column * 2 + 1] >> 4) & 7
        end = column
        while end < COLUMNS and (cells[end * 2 + 1] >> 4) & 7 == colour:
            end += 1
        if colour:
            ET.SubElement(parent, "rect", x=str(column * CELL_WIDTH), y=str(top),
                          width=str((end - column) * CELL_WIDTH), height=str(CELL_HEIGHT),
                          fill=PALETTE[colour])
        column = end


def _draw_foregrounds(parent, cells: bytes, top: int, glyphs: list, animate_blink: bool):
    """Per foreground colour and blink: a group of glyphs, one text element each (renderers
    disagree on a text with a position per glyph), and one path for the box-drawing and block
    shapes."""
    texts, shapes = {}, {}
    for column in range(COLUMNS):
        char, attr = cells[column * 2], cells[column * 2 + 1]
        if char in BLANKS:
            continue
        key = (attr & 0x0F, bool(attr & 0x80) and animate_blink)
        left = column * CELL_WIDTH
        arms = box_arms(glyphs[char])
        if char in BLOCKS or arms:
            rects = [BLOCKS[char]] if char in BLOCKS else box_strokes(arms)
            shapes.setdefault(key, []).extend((left + x, top + y, w, h) for x, y, w, h in rects)
        elif char in SHADES:
            shade = ET.SubElement(parent, "rect", x=str(left), y=str(top), width=str(CELL_WIDTH - 1),
                                  height=str(CELL_HEIGHT), fill=PALETTE[key[0]])
            shade.set("fill-opacity", str(SHADES[char]))
            if key[1]:
                shade.set("class", "blink")
        else:
            texts.setdefault(key, []).append((left + GLYPH_INSET, glyphs[char]))
    for (colour, blink), rects in shapes.items():
        path = ET.SubElement(parent, "path", d=_rect_path(rects), fill=PALETTE[colour])
        path.set("shape-rendering", "crispEdges")
        if blink:
            path.set("class", "blink")
    for (colour, blink), placed in texts.items():
        group = ET.SubElement(parent, "g", fill=PALETTE[colour])
        if blink:
            group.set("class", "blink")
        for x, glyph in placed:
            ET.SubElement(group, "text", x=_number(x), y=str(top + BASELINE)).text = glyph


# Converters tried for PNG output, best first: the program and its arguments for (svg, png).
CONVERTERS = (
    ("rsvg-convert", lambda svg, png: ["-o", png, svg]),
    ("inkscape", lambda svg, png: [svg, "--export-type=png", f"--export-filename={png}"]),
    ("cairosvg", lambda svg, png: [svg, "-o", png]),
    ("magick", lambda svg, png: [svg, png]),
)


def svg_to_png(svg_path: Path, png_path: Path):
    """Converts with the first converter that is installed and makes a real PNG; gives the
    converter's name, or None when none could."""
    for program, arguments in CONVERTERS:
        executable = shutil.which(program)
        if not executable:
            continue
        result = subprocess.run([executable, *arguments(str(svg_path), str(png_path))],
                                capture_output=True)
        if result.returncode == 0 and png_path.exists() and png_path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n":
            return program
    return None


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Draw a VNL_SCREEN_DUMP file as SVG (and PNG).")
    parser.add_argument("dump", type=Path, help="the screen dump file")
    parser.add_argument("-o", "--output", type=Path, help="the SVG file to write (default: standard output)")
    parser.add_argument("--png", type=Path, help="also write a PNG, with rsvg-convert, inkscape, cairosvg or magick")
    parser.add_argument("--static", action="store_true", help="show blinking characters without animation")
    parser.add_argument("--scale", type=float, default=1.0, help="display size as a multiple of 9 x 16 per cell")
    parser.add_argument("--title", help="a title for the picture")
    args = parser.parse_args(argv)
    try:
        svg = render_svg(args.dump.read_bytes(), animate_blink=not args.static, scale=args.scale,
                         title=args.title)
    except (OSError, ValueError) as error:
        print(f"screen2svg: {args.dump}: {error}", file=sys.stderr)
        return 1
    if args.output:
        args.output.write_text(svg, encoding="utf-8")
    elif not args.png:
        sys.stdout.write(svg)
    if args.png:
        with tempfile.TemporaryDirectory(prefix="screen2svg-") as work:
            source = args.output or Path(work) / "screen.svg"
            if not args.output:
                source.write_text(svg, encoding="utf-8")
            if not svg_to_png(source, args.png):
                print("screen2svg: no SVG converter (rsvg-convert, inkscape, cairosvg, magick) is installed;"
                      " no PNG written", file=sys.stderr)
                return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
