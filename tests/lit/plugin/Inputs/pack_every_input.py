"""Packs every lit and example shader that the checker accepts through the
plug-in, many shaders to one plughost process, and fails when the engine
would go down or wait for ever: plughost ends other than with 0, does not end,
or leaves a shader with no outcome, or a delivered text does not decode back
to a prepared source that starts with the prelude; and when a delivered text
is another program than the one checked (the same-program tool: its tokens,
its verdict and its IR).

The checker judges each shader once, with the options of its first RUN line
that names a profile, through check-batch (many checks to a process); the
shaders it accepts then go through the plug-in with the checker's stand-in
in its place, so that no shader is checked twice. Each is packed with the
include directories and defines of that RUN line and its own folder.

Prints the count of each outcome, then every accepted shader whose packing
was refused, with the reason ("refused PATH: REASON").

usage: pack_every_input.py ROOT CHECK_BATCH PLUGHOST PLUGIN SAME_PROGRAM WORK
(CHECK_BATCH, PLUGHOST and SAME_PROGRAM may be command lines: "wine plughost.exe")
"""
import collections
import concurrent.futures
import re
import shlex
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from unpack import unpack  # noqa: E402

ROOT = Path(sys.argv[1]).resolve()
sys.path.insert(0, str(ROOT / "tests" / "scripts"))
import check_all_levels  # noqa: E402

PRELUDE_START = b"half  lerp(half  a, half  b, float t) { return lerp(a,b,(half)t); }\n"
REFUSAL = "preprocessing the shader source for the device failed: "
# Generous: a shader whose packing preprocessor loops costs the plug-in its
# time limit (20 s), and a crashed one a moment.
TIMEOUT_SECONDS = 900
BATCH_SIZE = 40
JOBS = 2


def run(command, work, name, stdin=b""):
    """Runs a program with its output in files: a pipe would stay open as long
    as any process that inherited it, and wine's services may. The return
    code (None after the time-out), the standard output and error."""
    out_path, error_path = work / (name + ".out"), work / (name + ".err")
    with open(out_path, "wb") as out, open(error_path, "wb") as error:
        try:
            code = subprocess.run(command, input=stdin, stdout=out, stderr=error,
                                  env=check_all_levels.environment(),
                                  timeout=TIMEOUT_SECONDS).returncode
        except subprocess.TimeoutExpired:
            code = None
    return code, out_path.read_bytes(), error_path.read_bytes()


def accepted_shaders(check_batch, paths, work):
    """The shaders the checker passes (exit code 0); one that ends the batch's
    process is not, and the rest go on in a new one."""
    accepted = []
    work.mkdir(parents=True, exist_ok=True)
    results = work / "results"
    while paths:
        lines = ["\t".join([str(path.parent), str(work / "output")]
                           + check_all_levels.options_of(path) + [path.name]) + "\n"
                 for path in paths]
        run(check_batch + [str(results)], work, "check-batch", "".join(lines).encode())
        codes = [int(word) for word in check_all_levels.read_text(results).split()]
        accepted += [path for path, code in zip(paths, codes) if code == 0]
        paths = paths[len(codes) + 1:]
    return accepted


def settings_of(path):
    """plughost's include directories and defines for the shader."""
    settings = ["-I", str(path.parent)]
    for word in check_all_levels.options_of(path):
        if word.startswith("-I"):
            settings += ["-I", word[2:]]
        elif word.startswith("-D"):
            define = word[2:]
            settings += ["-D", define if "=" in define else define + "=1"]
    return tuple(settings)


def outcomes_of(output, paths):
    """{path: (kind, detail)} from plughost's report of each shader: its name,
    its diagnostics one to a line, then "no result" or "result:" and the
    packed text, which ends with its MD5 line."""
    outcomes = {}
    for block in output.split(b"\n== ")[1:]:
        lines = block.split(b"\n")
        path = lines[0].decode("utf-8", errors="replace")
        verdict = next((index for index, line in enumerate(lines)
                        if line in (b"no result", b"result:")), None)
        if verdict is None:
            outcomes[path] = ("unreadable", block[:200])
            continue
        diagnostics = [line.decode("utf-8", errors="replace") for line in lines[1:verdict]]
        if lines[verdict] == b"no result":
            refusals = [line for line in diagnostics if REFUSAL in line]
            outcomes[path] = ("refused", refusals[0]) if refusals else ("no result", diagnostics)
            continue
        packed = b"\n".join(lines[verdict + 1:])
        end = packed.find(b"[MD5]\n")
        if end >= 0:
            packed = packed[:end + len(b"[MD5]\n") + 33]
        try:
            prepared, md5_ok = unpack(packed)
        except Exception as error:  # noqa: BLE001 - any decoding fault is the finding
            outcomes[path] = ("undecodable", repr(error))
            continue
        if not md5_ok or not prepared.startswith(PRELUDE_START):
            outcomes[path] = ("undecodable", "md5 %s, prelude %r" % (md5_ok, prepared[:40]))
        else:
            outcomes[path] = ("delivered", "")
    for path in paths:
        outcomes.setdefault(str(path), ("no outcome", ""))
    return outcomes


def run_batch(plughost, plugin, work, index, settings, paths):
    """One plughost process over `paths`: its failures and the outcomes. Its
    compiles are recorded in work/record-INDEX."""
    command = (plughost + list(settings) + ["-record", str(work / ("record-%d" % index)), plugin] +
               [str(path) for path in paths])
    code, output, errors = run(command, work, "plughost-%d" % index)
    if code is None:
        return ["plughost did not end within %d s: %s" % (TIMEOUT_SECONDS, command)], {}
    failures = []
    if code != 0:
        failures.append("plughost ended with %d on %s:\n%s" %
                        (code, " ".join(settings), errors.decode("utf-8", errors="replace")[-2000:]))
    return failures, outcomes_of(output.replace(b"\r\n", b"\n"), paths)


def main():
    check_batch = shlex.split(sys.argv[2])
    plughost = shlex.split(sys.argv[3])
    plugin = sys.argv[4]
    same_program = shlex.split(sys.argv[5])
    work = Path(sys.argv[6])

    shaders = check_all_levels.shaders(ROOT)
    accepted = accepted_shaders(check_batch, shaders, work)
    groups = collections.defaultdict(list)
    for path in accepted:
        groups[settings_of(path)].append(path)
    # Batches of a few dozen, two at a time: the machine's two cores stay busy
    # while one process waits for its children.
    batches = [(settings, paths[start:start + BATCH_SIZE])
               for settings, paths in sorted(groups.items())
               for start in range(0, len(paths), BATCH_SIZE)]
    failures = []
    outcomes = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for batch_failures, batch_outcomes in pool.map(
                lambda numbered: run_batch(plughost, plugin, work, numbered[0], *numbered[1]),
                enumerate(batches)):
            failures += batch_failures
            outcomes.update(batch_outcomes)

    records = [str(work / ("record-%d" % index)) for index in range(len(batches))
               if (work / ("record-%d" % index)).exists()]
    _, judged, _ = run(same_program + [str(work / "same-program")] + records, work, "same-program")
    judged = judged.decode("utf-8", errors="replace").replace("\r\n", "\n")
    counted = re.search(r"same program: (\d+) of (\d+) delivered texts", judged)
    if not counted:
        failures.append("the same-program step gave no count:\n" + judged[-2000:])
    failures += [line[len("FAILED: "):] for line in judged.splitlines()
                 if line.startswith("FAILED: ")]
    delivered = int(counted.group(2)) if counted else 0

    counts = collections.Counter(kind for kind, _ in outcomes.values())
    print("shaders: %d" % len(shaders))
    for kind in ("delivered", "refused", "no result", "undecodable", "no outcome", "unreadable"):
        print("%s: %d" % (kind, counts[kind]))
    print("recorded as delivered: %d" % delivered)
    if delivered != counts["delivered"]:
        failures.append("%d texts recorded as delivered, %d reported" %
                        (delivered, counts["delivered"]))
    for path, (kind, detail) in sorted(outcomes.items()):
        relative = Path(path).relative_to(ROOT).as_posix()
        if kind == "refused":
            print("refused %s: %s" % (relative, detail.split(REFUSAL, 1)[1]))
        elif kind != "delivered":
            failures.append("%s: %s %s" % (relative, kind, detail))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures or counts["delivered"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
