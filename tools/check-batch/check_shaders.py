#!/usr/bin/env python3
"""Checks the shaders of some lit folders under wine, many to a process.

The Windows build runs in full only the lit folders whose behaviour goes
through the platform layer; the shaders of the others are checked here, each
with the options of its first RUN line that names a profile, through
check-batch.exe: one wine process per batch instead of one per RUN line. A
run fails as in the check of every level (tests/scripts/check_all_levels.py):
a fatal line, a crash, or an exit code other than its number of error lines.
Their exact messages are the lit suite's, on Linux. FOLDERs are relative to
the source tree's ROOT.

usage: check_shaders.py ROOT FOLDER... --batch CHECK_BATCH_EXE [--wine WINE] [--jobs N]
"""

import argparse
import concurrent.futures
import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "scripts"))
import check_all_levels  # noqa: E402


def shaders(root, folders):
    found = []
    for folder in folders:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cg", ".cgfx") and path.is_file():
                found.append(path)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=Path)
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--batch", required=True, help="check-batch.exe")
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--jobs", type=int, default=1)
    arguments = parser.parse_args()

    paths = shaders(arguments.root, arguments.folders)
    if not paths:
        print("no shaders found in " + " ".join(arguments.folders))
        return 1
    with tempfile.TemporaryDirectory() as work:
        # check_all_levels starts the batch program with the results file
        # alone: a script that hands it to wine.
        starter = Path(work) / "check-batch"
        starter.write_text('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (arguments.wine, arguments.batch))
        os.chmod(starter, 0o755)
        count = max(1, min(len(paths), arguments.jobs))
        batches = [paths[index::count] for index in range(count)]
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            done = pool.map(
                lambda pair: check_all_levels.check_batch(str(starter), pair[1], [],
                                                          Path(work) / str(pair[0])),
                enumerate(batches))
            results = [item for batch in done for item in batch]
    failures = []
    for path, problem in results:
        if problem:
            relative = path.relative_to(arguments.root).as_posix()
            failures.append(f"{relative}:\n    {problem}")
    for failure in failures:
        print(failure)
    print(f"{len(paths) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
