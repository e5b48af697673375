#!/usr/bin/env python3
"""Runs shadelint over every lit shader and example with one option set.

Each shader is checked with the profile, entry and switches of its first RUN
line that names a profile (else by its name: *_vp is a vertex program), plus
the option set given here. A run fails the test when it prints a fatal line
(D402 or D403x), a sanitizer report, ends by a signal or a time-out, or when
its exit code is not its number of error lines.

usage: check_all_levels.py SHADELINT ROOT [--jobs N] -- OPTION...
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

# Shaders written to end with the out-of-memory line (under a lowered
# ceiling: at the checker's own one they run for many minutes).
EXPECTED_FATAL = {"tests/lit/fatal/runaway-unrolling.cg"}
ERROR_LINE = re.compile(r"(^|\) : )error D\d{4}:")
FATAL_LINE = re.compile(r"\bD40[23][A-Z]?:")
SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")
TIMEOUT_SECONDS = 300


def shaders(root):
    found = []
    for folder in ("tests/lit", "examples"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cg", ".cgfx") and path.is_file():
                relative = path.relative_to(root).as_posix()
                if relative not in EXPECTED_FATAL:
                    found.append(path)
    return found


def first_run_line(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        for line in text:
            if "RUN:" in line and "-profile" in line:
                return line.split("RUN:", 1)[1]
    return None


def options_of(path):
    """The shader's own options: profile, entry and the switches that shape it."""
    line = first_run_line(path)
    words = []
    if line:
        try:
            words = shlex.split(line.replace("%S", str(path.parent)).replace("%s", path.name))
        except ValueError:
            words = line.split()
    options, profile = [], None
    for index, word in enumerate(words):
        following = words[index + 1] if index + 1 < len(words) else None
        if word in ("-profile", "-entry") and following:
            if word == "-profile":
                profile = following
            options += [word, following]
        elif word in ("-fx", "-nostdlib") or re.fullmatch(r"-[ID]\S+", word):
            options.append(word)
    if profile is None:
        options += ["-profile", "orv_vp_hxt4" if path.stem.endswith("_vp") else "orv_fp_hxt4"]
    if path.suffix == ".cgfx" and "-fx" not in options:
        options.append("-fx")
    return options


def check(program, path, option_set):
    command = [program] + options_of(path) + option_set + [path.name]
    environment = dict(os.environ, LANG="C", LC_ALL="C")
    environment.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    try:
        run = subprocess.run(command, cwd=path.parent, env=environment, capture_output=True,
                             timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return f"timed out after {TIMEOUT_SECONDS} s"
    output = (run.stdout + run.stderr).decode("utf-8", errors="replace")
    lines = output.splitlines()
    problems = [line for line in lines if FATAL_LINE.search(line) or SANITIZER.search(line)]
    if problems:
        return "\n    ".join(problems[:5])
    if run.returncode < 0:
        return f"ended by signal {-run.returncode}"
    errors = sum(1 for line in lines if ERROR_LINE.search(line))
    if run.returncode != min(errors, 255):
        return f"exit code {run.returncode} with {errors} error lines"
    return None


def main():
    # Everything after "--" is the option set, which argparse would take for
    # options of its own.
    words = sys.argv[1:]
    options = words[words.index("--") + 1 :] if "--" in words else []
    words = words[: words.index("--")] if "--" in words else words
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("root", type=Path)
    parser.add_argument("--jobs", type=int, default=2)
    arguments = parser.parse_args(words)
    arguments.options = options
    arguments.program = str(Path(arguments.program).resolve())

    paths = shaders(arguments.root)
    if not paths:
        print("no shaders found")
        return 1
    failures = []
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        results = pool.map(lambda path: (path, check(arguments.program, path, arguments.options)),
                           paths)
        for path, problem in results:
            if problem:
                relative = path.relative_to(arguments.root).as_posix()
                failures.append(f"{relative} {' '.join(arguments.options)}:\n    {problem}")
    for failure in failures:
        print(failure)
    print(f"{len(paths) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
