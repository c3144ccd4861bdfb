#!/usr/bin/env python3
"""Writes the two font faces the page ships, cut down to the characters the app shows.

The faces are Noto Sans CJK SC Regular and Bold (SIL Open Font License 1.1), taken from
Debian's fonts-noto-cjk package. The character set is printable ASCII plus every non-ASCII
character that occurs in the web app's sources (the text tables, the installation-language
names, the captcha captions). Run it again after a text changes; a unit test fails while a
shown character is missing from the committed faces.

Needs: fonts-noto-cjk, python3-fonttools, python3-brotli (Debian's python3).
"""
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

UI = pathlib.Path(__file__).resolve().parent.parent
SOURCES = UI / "src"
OUT = UI / "src" / "assets" / "fonts"
NOTO = pathlib.Path("/usr/share/fonts/opentype/noto")
FACES = {
    "opposans-regular.woff2": NOTO / "NotoSansCJK-Regular.ttc",
    "opposans-bold.woff2": NOTO / "NotoSansCJK-Bold.ttc",
}
FAMILY = "Noto Sans CJK SC"


def shown_characters() -> str:
    chars = {chr(c) for c in range(0x20, 0x7F)}
    # Typographic marks that antd and the pages may render.
    chars.update("…×·—–‘’“”•✓")
    for path in sorted(SOURCES.rglob("*")):
        if path.suffix in {".ts", ".tsx"} and ".test." not in path.name:
            chars.update(c for c in path.read_text(encoding="utf-8") if ord(c) > 0x7F)
    return "".join(sorted(chars))


def pick(collection: TTCollection):
    for font in collection.fonts:
        if font["name"].getDebugName(1) == FAMILY:
            return font
    sys.exit(f"{FAMILY} not found in the collection")


def main() -> None:
    text = shown_characters()
    OUT.mkdir(parents=True, exist_ok=True)
    for name, source in FACES.items():
        font = pick(TTCollection(str(source)))
        options = subset.Options()
        options.flavor = "woff2"
        options.notdef_outline = True
        subsetter = subset.Subsetter(options)
        subsetter.populate(text=text)
        subsetter.subset(font)
        font.flavor = "woff2"
        font.save(str(OUT / name))
        print(f"{name}: {len(text)} characters, {(OUT / name).stat().st_size} bytes")


if __name__ == "__main__":
    main()
