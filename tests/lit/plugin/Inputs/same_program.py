"""Holds every delivered text to the program that was checked: for each
compile plughost recorded (-record FILE) that delivered a text, the checker
preprocesses that text again (-E -P) and the shader as the check read it (the
prelude, then the source from its first line, with the request's include
folders and defines), and the two must give the same tokens, with each
directive on a line of its own, continued lines joined; checking the delivered
text again must give the check's verdict. __FILE__ in the shader names it as
the engine does: its path with '/' separators, quotes escaped.

usage: same_program.py CHECK_BATCH WORK RECORD...
(CHECK_BATCH may be a command line: "wine check-batch.exe")

Prints "same program: N of N delivered texts" and, for each text that is
another program, what differs; the exit code is 1 when any is. The checker
runs in the current folder, where the engine compiled (relative include
folders are read from there)."""
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from unpack import unpack  # noqa: E402

PRELUDE = (
    b"half  lerp(half  a, half  b, float t) { return lerp(a,b,(half)t); }\n"
    b"half2 lerp(half2 a, half2 b, float t) { return lerp(a,b,(half)t); }\n"
    b"half3 lerp(half3 a, half3 b, float t) { return lerp(a,b,(half)t); }\n"
    b"half4 lerp(half4 a, half4 b, float t) { return lerp(a,b,(half)t); }\n"
    b"half2 lerp(half3 a, half3 b, half2 t) { return lerp((half2)a,(half2)b,t); }\n"
    b"half2 lerp(half4 a, half4 b, half2 t) { return lerp((half2)a,(half2)b,t); }\n"
    b"half3 lerp(half4 a, half4 b, half3 t) { return lerp((half3)a,(half3)b,t); }\n"
    b"float2 lerp(float3 a, float3 b, float2 t) { return lerp((float2)a,(float2)b,t); }\n"
    b"float2 lerp(float4 a, float4 b, float2 t) { return lerp((float2)a,(float2)b,t); }\n"
    b"float3 lerp(float4 a, float4 b, float3 t) { return lerp((float3)a,(float3)b,t); }\n")
COPY_NAME = "same-program-copy.cg"
# A backslash, blanks and a line break (CR LF and LF CR are one): the checker
# joins the two lines before anything else.
CONTINUATION = re.compile(rb"\\[ \t\v\f]*(?:\r\n|\n\r|\n|\r)")
TOKEN = re.compile(rb"""
    (?P<blank>[ \t\v\f]+)
  | (?P<newline>\r\n|\n\r|\n|\r)
  | (?P<comment>//[^\r\n]*|/\*.*?\*/|/\*.*\Z)
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_$.\x80-\xff])*)
  | (?P<name>[A-Za-z_$\x80-\xff][0-9A-Za-z_$\x80-\xff]*)
  | (?P<string>"(?:\\[^\r\n]|[^"\\\r\n])*"?|'(?:\\[^\r\n]|[^'\\\r\n])*'?)
  | (?P<punctuator>\.\.\.|<<=|>>=|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[*/%+\-&^|]=|\#\#|::|.)
""", re.S | re.X)


def records(path):
    """The compiles of a record file: dictionaries of their fields, "include"
    and "define" lists."""
    data = Path(path).read_bytes()
    at = 0
    compiles = []
    while at < len(data):
        line_end = data.index(b"\n", at)
        word = data[at:line_end]
        at = line_end + 1
        if word == b"compile":
            current = {"include": [], "define": []}
        elif word == b"end":
            compiles.append(current)
        else:
            name, count = word.split(b" ")
            value = data[at:at + int(count)]
            at += int(count) + 1
            key = name.decode()
            if key in ("include", "define"):
                current[key].append(value.decode("utf-8"))
            else:
                current[key] = value
    return compiles


def tokens(text):
    """The tokens as the checker reads them: continued lines joined first; a
    directive's tokens are one item, its line."""
    items = []
    directive = None
    line_start = True
    for match in TOKEN.finditer(CONTINUATION.sub(b"", text)):
        kind, spelling = match.lastgroup, match.group()
        if kind == "newline":
            if directive is not None:
                items.append(tuple(directive))
                directive = None
            line_start = True
        elif kind in ("blank", "comment"):
            continue
        elif directive is not None:
            directive.append(spelling)
        elif spelling == b"#" and line_start:
            directive = [spelling]
        else:
            items.append(spelling)
            line_start = False
    if directive is not None:
        items.append(tuple(directive))
    return items


def engine_literal(path):
    """__FILE__ of the shader as the engine names it."""
    text = path.replace(b"\\", b"/").replace(b'"', b'\\"')
    return b'"' + re.sub(rb"[\x00-\x1f\x7f]", lambda m: b"\\%03o" % m.group()[0], text) + b'"'


def checker_literal(path):
    """__FILE__ as the checker spells the name it was given."""
    return b'"' + path.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def checker_options(compile):
    profile = "orv_vp_hxt4" if compile["type"] == b"0" else "orv_fp_hxt4"
    options = ["-profile", profile] + ["-I" + folder for folder in compile["include"]]
    options += ["-D" + define for define in compile["define"]]
    options += ["-DSHADER_API_KLD", "-DSHADER_API_MOBILE", "-DSHADER_API_HXT4"]
    return options + ["-entry", compile["entry"].decode()]


def first_difference(first, second):
    for index, (a, b) in enumerate(zip(first, second)):
        if a != b:
            return "token %d: %r against %r" % (index, a, b)
    return "%d tokens against %d" % (len(first), len(second))


def verify(check_batch, compiles, work):
    """Failures (one text each) of the compiles that delivered a text."""
    work = Path(work).resolve()
    runs, cases = [], []
    for index, compile in enumerate(c for c in compiles if "delivered" in c):
        prepared, _ = unpack(compile["delivered"])
        source = Path(os.fsdecode(compile["shader"])).read_bytes()
        if source.startswith(b"\xef\xbb\xbf"):
            source = source[3:]
        case = work / str(index)
        (case / "copy").mkdir(parents=True, exist_ok=True)
        (case / "delivered").mkdir(parents=True, exist_ok=True)
        copy = case / "copy" / COPY_NAME
        copy.write_bytes(PRELUDE + b"#line 1\n" + source)
        delivered = case / "delivered" / "delivered.cg"
        delivered.write_bytes(prepared)
        # Named from the current folder, as the plug-in names its copy to
        # the checker run there.
        copy_name = os.path.relpath(copy).replace(os.sep, "/")
        options = checker_options(compile)
        for name, input_file, extra in (("copy.E", copy_name, ["-E", "-P"]),
                                        ("delivered.E", str(delivered), ["-E", "-P"]),
                                        ("copy.check", copy_name, []),
                                        ("delivered.check", str(delivered), [])):
            runs.append("\t".join([os.getcwd(), str(case / name)] + options + extra +
                                  [input_file]) + "\n")
        cases.append((compile, case, copy_name))
    if not runs:
        return []
    results = work / "results"
    with open(work / "check-batch.log", "wb") as log:
        subprocess.run(check_batch + ["-split", str(results)], input="".join(runs).encode(),
                       stdout=log, stderr=subprocess.STDOUT, check=False)
    codes = [int(word) for word in results.read_text().split()]
    failures = []
    for number, (compile, case, copy_name) in enumerate(cases):
        shader = os.fsdecode(compile["shader"])
        if len(codes) < 4 * (number + 1):
            failures.append("%s: the checker ended early (%s)" % (shader, work / "check-batch.log"))
            continue
        copy_code, delivered_code = codes[4 * number + 2], codes[4 * number + 3]
        if codes[4 * number] != 0 or codes[4 * number + 1] != 0:
            failures.append("%s: -E -P exited with %d (shader) and %d (delivered text)" %
                            (shader, codes[4 * number], codes[4 * number + 1]))
            continue
        checked = (case / "copy.E").read_bytes().replace(
            checker_literal(copy_name.encode()), engine_literal(compile["path"]))
        expected, got = tokens(checked), tokens((case / "delivered.E").read_bytes())
        if expected != got:
            failures.append("%s: another program was delivered: %s (%s)" %
                            (shader, first_difference(expected, got), case))
        if (copy_code == 0) != (delivered_code == 0):
            failures.append("%s: the check gave %d, the delivered text %d" %
                            (shader, copy_code, delivered_code))
    return failures


def main():
    check_batch = shlex.split(sys.argv[1])
    compiles = [c for path in sys.argv[3:] for c in records(path)]
    failures = verify(check_batch, compiles, sys.argv[2])
    delivered = sum(1 for c in compiles if "delivered" in c)
    print("same program: %d of %d delivered texts" % (delivered - len(
        {f.split(": ")[0] for f in failures}), delivered))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures or delivered == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
