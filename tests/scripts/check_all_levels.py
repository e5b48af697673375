#!/usr/bin/env python3
"""Runs shadelint over every lit shader and example with one option set.

Each shader is checked with the profile, entry and switches of its first RUN
line that names a profile (else by its name: *_vp is a vertex program), plus
the option set given here. A run fails the test when it prints a fatal line
(D402 or D403x), a sanitizer report, ends by a signal or a time-out, or when
its exit code is not its number of error lines.

With --batch, the runs go through check-batch, many in one process (the
checker's own entry and driver, as the program runs them), which saves the
sanitizers' start-up of each; a run that ends its process is judged by what
it wrote, and the rest go on in a new one.

usage: check_all_levels.py SHADELINT ROOT [--jobs N] [--batch CHECK_BATCH] -- OPTION...
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import tempfile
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


def judge(output, code):
    """What is wrong with one run, given its output and exit code (None: nothing)."""
    lines = output.splitlines()
    problems = [line for line in lines if FATAL_LINE.search(line) or SANITIZER.search(line)]
    if problems:
        return "\n    ".join(problems[:5])
    if code is None:
        return "the run did not end"
    if code < 0:
        return f"ended by signal {-code}"
    errors = sum(1 for line in lines if ERROR_LINE.search(line))
    if code != min(errors, 255):
        return f"exit code {code} with {errors} error lines"
    return None


def environment():
    result = dict(os.environ, LANG="C", LC_ALL="C")
    result.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    return result


def check(program, path, option_set):
    """One run of the program itself."""
    command = [program] + options_of(path) + option_set + [path.name]
    try:
        run = subprocess.run(command, cwd=path.parent, env=environment(), capture_output=True,
                             timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return f"timed out after {TIMEOUT_SECONDS} s"
    return judge((run.stdout + run.stderr).decode("utf-8", errors="replace"), run.returncode)


def read_text(path):
    try:
        return path.read_bytes().decode("utf-8", errors="replace")
    except OSError:
        return ""


def check_batch(batch_program, paths, option_set, work):
    """Runs of many shaders in one process of check-batch; [(path, problem)].

    Should the process end early (a crash, a sanitizer report, a time-out),
    the run in progress is judged by what it wrote and the rest start again
    in a new process."""
    found = []
    while paths:
        work.mkdir(parents=True, exist_ok=True)
        results = work / "results"
        outputs = [work / f"{index}.out" for index in range(len(paths))]
        lines = []
        for path, output in zip(paths, outputs):
            fields = [str(path.parent), str(output)] + options_of(path) + option_set + [path.name]
            lines.append("\t".join(fields) + "\n")
        timed_out = False
        try:
            run = subprocess.run([batch_program, str(results)], input="".join(lines).encode(),
                                 env=environment(), capture_output=True,
                                 timeout=TIMEOUT_SECONDS)
            code, tail = run.returncode, (run.stdout + run.stderr).decode("utf-8", errors="replace")
        except subprocess.TimeoutExpired:
            timed_out, code, tail = True, None, ""
        codes = [int(word) for word in read_text(results).split()]
        for path, output, exit_code in zip(paths, outputs, codes):
            found.append((path, judge(read_text(output), exit_code)))
        done = len(codes)
        if done == len(paths):
            # Every run ended; what the process printed after them (a leak
            # report at exit) belongs to the whole batch.
            problem = judge(tail, 0) if code == 0 else f"check-batch ended with {code}: {tail}"
            if problem:
                found.append((paths[0], "in a batch of " + str(len(paths)) + " runs from here: "
                              + problem))
            return found
        # The run in progress ended the process.
        path = paths[done]
        if timed_out:
            found.append((path, f"timed out (batch limit {TIMEOUT_SECONDS} s)"))
        else:
            found.append((path, judge(read_text(outputs[done]) + tail,
                                      code if code < 0 else None) or f"ended the batch ({code})"))
        paths = paths[done + 1:]
    return found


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
    parser.add_argument("--batch", help="check-batch program: many runs per process")
    arguments = parser.parse_args(words)
    arguments.options = options
    arguments.program = str(Path(arguments.program).resolve())

    paths = shaders(arguments.root)
    if not paths:
        print("no shaders found")
        return 1
    failures = []
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        if arguments.batch:
            # A few batches per job, so that one slow batch does not hold up the end.
            count = max(1, min(len(paths), arguments.jobs * 4))
            batches = [paths[index::count] for index in range(count)]
            with tempfile.TemporaryDirectory() as work:
                done = pool.map(
                    lambda pair: check_batch(arguments.batch, pair[1], arguments.options,
                                             Path(work) / str(pair[0])),
                    enumerate(batches))
                results = [item for batch in done for item in batch]
        else:
            results = pool.map(
                lambda path: (path, check(arguments.program, path, arguments.options)), paths)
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
