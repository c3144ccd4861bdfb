#!/usr/bin/env python3
"""Refuses an include that points up the core's stack of layers.

The layers and their order come from the table in docs/architecture.md (one row per layer,
lowest first; a row naming two folders holds two layers side by side, and the first may
use the second). A file under src/<layer>/ may include headers of its own layer and of
the layers below it. The platform layer's implementations (src/platform/wine/,
src/platform/win32/) are private to that layer: above it, only the interfaces at the top of
src/platform/ are reachable, so nothing higher can come to depend on which one it runs on.

Linking alone cannot enforce this: every library sees the whole of src/, so an upward
include of a header-only type would compile. Exits 1 and names each offending line.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "docs" / "architecture.md"
PRIVATE_FOLDERS = ("platform/wine/", "platform/win32/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers():
    """Answers {folder: rank} from the layer table; side-by-side folders share a rank."""
    ranks = {}
    in_table = False
    rank = 0
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if line.startswith("| Layer |"):
            in_table = True
            continue
        if in_table and not line.startswith("|"):
            break
        if not in_table or line.startswith("|---"):
            continue
        folders = re.findall(r"`src/([a-z0-9_]+)/", line.split("|")[2])
        for position, folder in enumerate(folders):
            # Side by side, the first uses the second (utils uses models): half a step down.
            ranks[folder] = rank - position * 0.5
        rank += 1
    if not ranks:
        sys.exit(f"no layer table found in {TABLE.relative_to(ROOT)}")
    return ranks


def offences(ranks):
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        relative = path.relative_to(ROOT / "src").as_posix()
        layer = relative.split("/", 1)[0]
        if layer not in ranks:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            target_layer = target.split("/", 1)[0]
            if target_layer not in ranks:
                continue  # a header beside the file, or a generated one
            where = f"src/{relative}:{number}"
            if ranks[target_layer] > ranks[layer]:
                yield f"{where}: {layer} includes {target}, a header of the {target_layer} layer above it"
            elif target.startswith(PRIVATE_FOLDERS) and layer != "platform":
                yield f"{where}: {layer} includes {target}, a platform implementation's own header"


def main():
    found = list(offences(read_layers()))
    for offence in found:
        print(offence)
    if found:
        print(f"{len(found)} include(s) against the layer order of docs/architecture.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
