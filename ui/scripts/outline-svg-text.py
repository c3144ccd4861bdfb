#!/usr/bin/env python3
"""Turns the captions of the app's pictures into outlines of the app's own faces.

A picture shown through <img> is an isolated document: it cannot use the page's web fonts,
so any <text> in it is drawn with whatever font the machine has (boxes for Chinese on a
machine without a CJK font). This script replaces every

    <text x=".." y=".." font-size=".." [font-weight="bold"] fill="..">Caption</text>

of the given SVG files with one <path> holding the caption's glyph outlines, taken from
Noto Sans CJK SC (the faces the page ships). The caption and its settings stay on the path
as data-* attributes, so running the script again after editing them redraws the outline;
a <text> written by hand is converted the same way.

Usage: outline-svg-text.py FILE.svg...   (default: every picture of src/assets/online-identify)
Needs: fonts-noto-cjk, python3-fonttools (Debian's python3).
"""
import html
import pathlib
import re
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTCollection

UI = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_FILES = sorted((UI / "src" / "assets" / "online-identify").glob("*.svg"))
NOTO = pathlib.Path("/usr/share/fonts/opentype/noto")
FACES = {"normal": NOTO / "NotoSansCJK-Regular.ttc", "bold": NOTO / "NotoSansCJK-Bold.ttc"}
FAMILY = "Noto Sans CJK SC"

TEXT = re.compile(r"<text\b(?P<attributes>[^>]*)>(?P<caption>[^<]*)</text>")
OUTLINED = re.compile(r"<path\b(?=[^>]*\bdata-text=)(?P<attributes>[^>]*?)/>")
ATTRIBUTE = re.compile(r'([\w-]+)="([^"]*)"')

_fonts = {}


def face(weight: str):
    if weight not in _fonts:
        collection = TTCollection(str(FACES[weight]))
        matches = [font for font in collection.fonts if font["name"].getDebugName(1) == FAMILY]
        if not matches:
            sys.exit(f"{FAMILY} not found in {FACES[weight]}")
        _fonts[weight] = matches[0]
    return _fonts[weight]


def number(value: float) -> str:
    text = f"{value:.2f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def outline(caption: str, x: float, y: float, size: float, weight: str) -> str:
    font = face(weight)
    cmap = font.getBestCmap()
    glyphs = font.getGlyphSet()
    scale = size / font["head"].unitsPerEm
    pen = SVGPathPen(glyphs, ntos=number)
    cursor = x
    for character in caption:
        name = cmap.get(ord(character))
        if name is None:
            sys.exit(f"{FAMILY} has no glyph for {character!r} in {caption!r}")
        # Font units grow upwards, SVG units downwards.
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, cursor, y)))
        cursor += glyphs[name].width * scale
    return pen.getCommands()


def outlined_element(settings: dict, caption: str) -> str:
    x, y = float(settings.get("x", settings.get("data-x", 0))), float(settings.get("y", settings.get("data-y", 0)))
    size = float(settings.get("font-size", settings.get("data-font-size", 16)))
    weight = "bold" if settings.get("font-weight", settings.get("data-font-weight")) == "bold" else "normal"
    fill = settings.get("fill", "#000")
    path = outline(caption, x, y, size, weight)
    return (f'<path data-text="{html.escape(caption, quote=True)}" data-x="{number(x)}" data-y="{number(y)}" '
            f'data-font-size="{number(size)}" data-font-weight="{weight}" fill="{fill}" d="{path}"/>')


def convert(svg: str) -> str:
    svg = TEXT.sub(lambda m: outlined_element(dict(ATTRIBUTE.findall(m["attributes"])), html.unescape(m["caption"])), svg)

    def redraw(match):
        settings = dict(ATTRIBUTE.findall(match["attributes"]))
        return outlined_element(settings, html.unescape(settings["data-text"]))

    return OUTLINED.sub(redraw, svg)


def main() -> None:
    files = [pathlib.Path(name) for name in sys.argv[1:]] or DEFAULT_FILES
    for path in files:
        before = path.read_text(encoding="utf-8")
        after = convert(before)
        path.write_text(after, encoding="utf-8")
        print(f"{path.name}: {len(before)} -> {len(after)} bytes")


if __name__ == "__main__":
    main()
