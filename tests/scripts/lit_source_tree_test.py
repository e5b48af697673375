#!/usr/bin/env python3
"""A lit run started as docs/testing.md shows, with no exec_root of its own,
writes nothing into the source tree: its Output/ folders and test times go
into the build's tree.

usage: lit_source_tree_test.py BIN_DIR"""
import os
import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIT = "/usr/lib/llvm-14/build/utils/lit/lit.py"
BIN_DIR = None
# Two quick tests, named as a user names them.
TESTS = ["tests/lit/driver/version.test", "tests/lit/driver/usage.test"]


def git_status():
    """What git reports under tests/lit, ignored and untracked files
    included; None outside a git work tree."""
    if not (ROOT / ".git").exists():
        return None
    return subprocess.run(["git", "status", "--porcelain", "--ignored", "--untracked-files=all",
                           "--", "tests/lit"], cwd=ROOT, check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def snapshot(folder):
    """Every file and folder under `folder`, ignored ones included, with its
    size and modification time."""
    seen = {}
    for directory, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            seen[os.path.relpath(path, ROOT)] = (status.st_size, status.st_mtime_ns)
    return seen


class LitSourceTreeTest(unittest.TestCase):
    def test_a_lit_run_leaves_the_sources_as_they_were(self):
        before = snapshot(ROOT / "tests" / "lit")
        status_before = git_status()
        run = subprocess.run([sys.executable, LIT, "-q", "--param", "bin_dir=" + BIN_DIR] + TESTS,
                             cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        after = snapshot(ROOT / "tests" / "lit")
        written = sorted(path for path in after.keys() | before.keys()
                         if after.get(path) != before.get(path))
        self.assertEqual(written, [], "the lit run wrote into the source tree")
        self.assertEqual(git_status(), status_before)
        # What it wrote instead: the build's tree, beside the programs.
        exec_root = pathlib.Path(BIN_DIR).parent / "tests" / "lit"
        self.assertTrue((exec_root / ".lit_test_times.txt").is_file())
        self.assertTrue((exec_root / "driver" / "Output").is_dir())


if __name__ == "__main__":
    BIN_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
