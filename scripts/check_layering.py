#!/usr/bin/env python3
"""Fails when a library includes a header of a library above it.

The checker's libraries are layered one way:
support <- diagnostics <- target <- preprocessor <- ir <- frontend <- passes <- driver.
"""
import pathlib
import re
import sys

ORDER = ["support", "diagnostics", "target", "preprocessor", "ir", "frontend", "passes", "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/')


def main(root: pathlib.Path) -> int:
    bad = []
    for rank, layer in enumerate(ORDER):
        folder = root / "shadelint" / layer
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".def", ".inc"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in ORDER and ORDER.index(match.group(1)) > rank:
                    bad.append(f"{path.relative_to(root)}:{number}: {layer} includes {match.group(1)}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
