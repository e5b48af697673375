#!/usr/bin/env python3
"""Fails when a library includes a header it may not see.

The checker's libraries are layered one way:
support <- diagnostics <- target <- preprocessor <- ir <- ast <- sema <- parse
<- irgen <- passes <- driver, with two more rules: passes sees only ir and
below (never the front end), and irgen never includes parse.

The other deliverables (shadeplug, iapdialog, edbridge) include no header of
the checker's libraries: the plug-in talks to the checker through its command
line. edbridge reaches iapdialog only by loading it, so it includes none of
its headers.

The platform layer lies beneath them all; of the checker it includes only the
text codec, which takes nothing from the checker itself.
"""
import pathlib
import re
import sys

ORDER = ["support", "diagnostics", "target", "preprocessor", "ir", "ast", "sema",
         "parse", "irgen", "passes", "driver"]
FRONT_END = {"ast", "sema", "parse", "irgen"}
DELIVERABLES = ["shadeplug", "iapdialog", "edbridge"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"(([A-Za-z0-9_]+)/[^"]*)"')
PLATFORM_MAY_INCLUDE = {"support/TextConversion.h"}
SOURCES = (".h", ".hpp", ".cpp", ".c", ".def", ".inc")


def allowed(layer: str, target: str) -> bool:
    """Whether a file of checker library `layer` may include `target`/..."""
    if target not in ORDER:
        return True
    if ORDER.index(target) > ORDER.index(layer):
        return False
    if layer == "passes" and target in FRONT_END:
        return False
    if layer == "irgen" and target == "parse":
        return False
    return True


def deliverable_allowed(deliverable: str, target: str) -> bool:
    if target in DELIVERABLES:
        return target == deliverable
    return target not in ORDER


def platform_allowed(target: str, header: str) -> bool:
    return target not in ORDER and target not in DELIVERABLES or header in PLATFORM_MAY_INCLUDE


def files(folder: pathlib.Path):
    if not folder.is_dir():
        return
    for path in sorted(folder.rglob("*")):
        if path.suffix in SOURCES and path.is_file():
            yield path


def main(root: pathlib.Path) -> int:
    bad = []

    def scan(path, check, who):
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and not check(match.group(2), match.group(1)):
                bad.append(f"{path.relative_to(root)}:{number}: {who} includes {match.group(1)}")

    for layer in ORDER:
        for path in files(root / "shadelint" / layer):
            scan(path, lambda target, _, layer=layer: allowed(layer, target), layer)
    for deliverable in DELIVERABLES:
        top = root / deliverable
        if not top.is_dir():
            continue
        for path in files(top):
            scan(path, lambda target, _, d=deliverable: deliverable_allowed(d, target), deliverable)
    for path in files(root / "platform"):
        scan(path, platform_allowed, "platform")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
