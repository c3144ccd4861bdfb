#!/usr/bin/env python3
"""Writes the two font faces the page ships and the style sheet that declares them.

The faces "OPPOSans" and "OPPOSans-B" are Noto Sans CJK SC Regular and Bold (SIL Open Font
License 1.1), taken from Debian's fonts-noto-cjk package. Each face is served in pieces:

* a first file with the characters of the app's own texts (printable ASCII and every
  non-ASCII character in the web app's sources: the text tables, the installation-language
  names, the captcha captions). The first page needs only this small file, so the first
  paint does not wait for a whole CJK font;
* coverage slices with every other character of the font, in runs of code points. Each
  slice is declared with its unicode-range, so the web view loads a slice only when a text
  on screen (a product name from the catalogue, a typed Chinese folder) needs one of its
  characters, and a text outside the app's tables is still drawn in the app's face.

Writes src/assets/fonts/opposans-{regular,bold}.woff2, src/assets/fonts/coverage/*.woff2 and
src/styles/fonts.css. After a text of the app changes, run it with --first-only: it rewrites
the first files and the style sheet only (a minute instead of most of an hour); a slice's
declared range leaves out what the first file now holds. A unit test fails while a shown
character is missing from the first files or from the faces as a whole.

Needs: fonts-noto-cjk, python3-fonttools, python3-brotli (Debian's python3).
"""
import io
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

UI = pathlib.Path(__file__).resolve().parent.parent
SOURCES = UI / "src"
OUT = UI / "src" / "assets" / "fonts"
SLICES = OUT / "coverage"
STYLE = UI / "src" / "styles" / "fonts.css"
NOTO = pathlib.Path("/usr/share/fonts/opentype/noto")
FAMILY = "Noto Sans CJK SC"
# (CSS family, file stem, source collection)
FACES = [
    ("OPPOSans", "regular", NOTO / "NotoSansCJK-Regular.ttc"),
    ("OPPOSans-B", "bold", NOTO / "NotoSansCJK-Bold.ttc"),
]
# Code points per coverage slice: a few hundred kilobytes each, so one new character costs
# one small load, and the whole font stays a few dozen files.
SLICE_SIZE = 2000


def shown_characters() -> set:
    chars = {c for c in range(0x20, 0x7F)}
    # Typographic marks that antd and the pages may render.
    chars.update(ord(c) for c in "…×·—–‘’“”•✓")
    for path in sorted(SOURCES.rglob("*")):
        if path.suffix in {".ts", ".tsx"} and ".test." not in path.name:
            chars.update(ord(c) for c in path.read_text(encoding="utf-8") if ord(c) > 0x7F)
    return chars


def source_font(collection_path: pathlib.Path) -> bytes:
    for font in TTCollection(str(collection_path)).fonts:
        if font["name"].getDebugName(1) == FAMILY:
            data = io.BytesIO()
            font.save(data)
            return data.getvalue()
    sys.exit(f"{FAMILY} not found in {collection_path}")


def write_subset(font_data: bytes, code_points, target: pathlib.Path) -> None:
    font = TTFont(io.BytesIO(font_data))
    options = subset.Options()
    options.flavor = "woff2"
    options.notdef_outline = True
    # Hints only matter for tiny sizes on old rasterisers; they are a large part of CJK data.
    options.hinting = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(code_points))
    subsetter.subset(font)
    font.flavor = "woff2"
    font.save(str(target))


def unicode_range(code_points) -> str:
    runs = []
    for point in sorted(code_points):
        if runs and point == runs[-1][1] + 1:
            runs[-1][1] = point
        else:
            runs.append([point, point])
    return ", ".join(f"U+{a:X}" if a == b else f"U+{a:X}-{b:X}" for a, b in runs)


def face_rule(family: str, url: str, code_points) -> str:
    return (f"@font-face {{\n  font-family: '{family}';\n  src: url('{url}') format('woff2');\n"
            "  font-weight: normal;\n  font-style: normal;\n  font-display: block;\n"
            f"  unicode-range: {unicode_range(code_points)};\n}}\n")


def main() -> None:
    first_only = "--first-only" in sys.argv[1:]
    shown = shown_characters()
    OUT.mkdir(parents=True, exist_ok=True)
    SLICES.mkdir(parents=True, exist_ok=True)
    if not first_only:
        for old in SLICES.glob("*.woff2"):
            old.unlink()
    first_rules, slice_rules = [], []
    for family, stem, collection in FACES:
        data = source_font(collection)
        mapped = set(TTFont(io.BytesIO(data)).getBestCmap())
        first = shown & mapped
        missing = shown - mapped
        if missing:
            sys.exit(f"{FAMILY} lacks {''.join(map(chr, sorted(missing)))!r}")
        write_subset(data, first, OUT / f"opposans-{stem}.woff2")
        first_rules.append(face_rule(family, f"../assets/fonts/opposans-{stem}.woff2", first))
        if first_only:
            for piece in sorted(SLICES.glob(f"{stem}-*.woff2")):
                held = set(TTFont(str(piece)).getBestCmap()) - first
                slice_rules.append(face_rule(family, f"../assets/fonts/coverage/{piece.name}", held))
            continue
        rest = sorted(c for c in mapped - first if c >= 0x20)
        for index in range(0, len(rest), SLICE_SIZE):
            chunk = rest[index:index + SLICE_SIZE]
            name = f"{stem}-{index // SLICE_SIZE:02d}.woff2"
            write_subset(data, chunk, SLICES / name)
            slice_rules.append(face_rule(family, f"../assets/fonts/coverage/{name}", chunk))
        total = sum(p.stat().st_size for p in SLICES.glob(f"{stem}-*.woff2"))
        print(f"{family}: first file {len(first)} characters, {(OUT / f'opposans-{stem}.woff2').stat().st_size} bytes;"
              f" {len(rest)} more in {len(range(0, len(rest), SLICE_SIZE))} slices, {total} bytes")
    header = ("/* Written by scripts/subset-fonts.py; do not edit. The app's two faces, Noto Sans CJK SC\n"
              "   Regular and Bold (SIL Open Font License 1.1): a small first file with the app's own\n"
              "   characters, and slices with every other character, each loaded only when a text\n"
              "   on screen needs it. The ranges never overlap. */\n")
    STYLE.write_text(header + "\n".join(first_rules + slice_rules), encoding="utf-8")


if __name__ == "__main__":
    main()
