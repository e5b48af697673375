#!/usr/bin/env python3
"""Writes a large, deterministic shader source tree for preprocessor benchmarks.

The tree is one main file that includes a set of headers. Every file mixes
object-like and function-like macros (with stringizing and pasting), nested
conditionals that keep some blocks and skip others, comments of both kinds,
and plain Cg code, so that the lexer, the directive handling, macro expansion
and #if evaluation all carry their share of the work.

With --small N it writes instead N small shaders side by side, each one
file of a few kilobytes that includes two shared headers, as a plug-in checks
them one process per shader.

usage: generate_shader.py OUTPUT_DIR [--megabytes N] [--headers N] [--small N]
"""

import argparse
import os
import random

FEATURES = 8


def header_guard(index):
    return "BENCH_HEADER_%d_H" % index


def macro_block(rng, tag):
    """Macro definitions that the code of the same file uses."""
    lines = [
        "/* Macros of unit %s: constants, helpers, names made by pasting. */" % tag,
        "#define SCALE_%s (%d.%d * %d)" % (tag, rng.randint(1, 9), rng.randint(0, 99),
                                            rng.randint(2, 7)),
        "#define BIAS_%s float4(%d, %d, %d, 1)" % (tag, rng.randint(0, 9), rng.randint(0, 9),
                                                   rng.randint(0, 9)),
        "#define MADD_%s(a, b, c) ((a) * (b) + (c))" % tag,
        "#define LERP_%s(a, b, t) ((a) + ((b) - (a)) * (t))" % tag,
        "#define NAME_%s(x) fn_%s_##x" % (tag, tag),
        "#define STR_%s(x) #x" % tag,
        "#define CLAMP01_%s(x) clamp((x), 0.0, 1.0)" % tag,
        "#define DOT3_%s(a, b) dot((a).xyz, (b).xyz)" % tag,
        "#define LEVEL_%s %d" % (tag, rng.randint(0, 4)),
    ]
    return lines


def function_body(rng, tag, variant):
    statements = []
    for step in range(rng.randint(6, 14)):
        kind = rng.randint(0, 4)
        if kind == 0:
            statements.append("  r = MADD_%s(r, SCALE_%s, BIAS_%s);" % (tag, tag, tag))
        elif kind == 1:
            statements.append("  r.xy = LERP_%s(r.xy, p.zw, 0.%d);" % (tag, rng.randint(1, 99)))
        elif kind == 2:
            statements.append("  r.w = CLAMP01_%s(DOT3_%s(r, p) * %d.0);" %
                              (tag, tag, rng.randint(1, 50)))
        elif kind == 3:
            statements.append("  // step %d of variant %d: keep the result in range" %
                              (step, variant))
            statements.append("  r = saturate(r * float4(0.5, 0.25, 0.125, 1.0));")
        else:
            statements.append("  r += tex2D(s, p.xy + float2(%d.0 / 64.0, 0.0));" %
                              rng.randint(0, 63))
    return statements


def function_unit(rng, tag, variant):
    """One function under a three-way conditional; only one branch survives."""
    feature = rng.randint(0, FEATURES - 1)
    lines = [
        "#if defined(FEATURE_%d) && (FEATURE_%d + LEVEL_%s) > %d" %
        (feature, feature, tag, rng.randint(1, 6)),
        "float4 NAME_%s(shade%d)(float4 p : TEXCOORD0, uniform sampler2D s) : COLOR" %
        (tag, variant),
        "{",
        "  float4 r = p;",
    ]
    lines += function_body(rng, tag, variant)
    lines += [
        "  return r;",
        "}",
        "#elif LEVEL_%s >= 2 || !defined(FEATURE_%d)" % (tag, (feature + 1) % FEATURES),
        "/* Fallback of variant %d: cheaper, but with the same interface. */" % variant,
        "float4 NAME_%s(shade%d)(float4 p : TEXCOORD0, uniform sampler2D s) : COLOR" %
        (tag, variant),
        "{",
        "  float4 r = tex2D(s, p.xy);",
    ]
    lines += function_body(rng, tag, variant)[:4]
    lines += [
        "  return r * SCALE_%s;" % tag,
        "}",
        "#else",
        "const char *label_%s_%d = STR_%s(variant %d is left out);" % (tag, variant, tag, variant),
        "#endif",
        "",
    ]
    return lines


def write_unit_file(path, rng, tag, target_bytes, prefix=(), suffix=()):
    size = 0
    with open(path, "w") as out:
        for line in prefix:
            out.write(line + "\n")
        for line in macro_block(rng, tag):
            out.write(line + "\n")
        variant = 0
        while size < target_bytes:
            text = "\n".join(function_unit(rng, tag, variant)) + "\n"
            out.write(text)
            size += len(text)
            variant += 1
        for line in suffix:
            out.write(line + "\n")
    return os.path.getsize(path)


def write_small_shaders(output_dir, rng, count):
    os.makedirs(os.path.join(output_dir, "common"), exist_ok=True)
    written = 0
    for index in range(2):
        guard = "BENCH_COMMON_%d_H" % index
        written += write_unit_file(os.path.join(output_dir, "common", "common_%d.h" % index), rng,
                                   "C%d" % index, 2048, prefix=("#ifndef " + guard,
                                                                "#define " + guard),
                                   suffix=("#endif",))
    features = ["#define FEATURE_%d %d" % (f, f % 3) for f in range(0, FEATURES, 2)]
    includes = ['#include "common/common_%d.h"' % index for index in range(2)]
    for index in range(count):
        written += write_unit_file(os.path.join(output_dir, "shader_%03d.cg" % index), rng,
                                   "S%d" % index, 3072, prefix=features + includes)
    print("%s: %d small shaders, %d bytes" % (output_dir, count, written))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output_dir")
    parser.add_argument("--megabytes", type=float, default=12.0)
    parser.add_argument("--headers", type=int, default=48)
    parser.add_argument("--small", type=int, default=0)
    args = parser.parse_args()

    rng = random.Random(20120302)
    if args.small:
        write_small_shaders(args.output_dir, rng, args.small)
        return
    os.makedirs(os.path.join(args.output_dir, "inc"), exist_ok=True)
    total = int(args.megabytes * 1024 * 1024)
    share = total // (args.headers + 1)

    written = 0
    includes = []
    for index in range(args.headers):
        name = "inc/unit_%02d.h" % index
        guard = header_guard(index)
        written += write_unit_file(os.path.join(args.output_dir, name), rng, "H%d" % index, share,
                                   prefix=("#ifndef " + guard, "#define " + guard),
                                   suffix=("#endif /* " + guard + " */",))
        includes.append('#include "%s"' % name)

    features = ["#define FEATURE_%d %d" % (f, f % 3) for f in range(0, FEATURES, 2)]
    # Every header is included twice; the guards skip the second inclusion.
    prefix = ["// Generated benchmark shader; do not edit."] + features + includes + includes
    written += write_unit_file(os.path.join(args.output_dir, "main.cg"), rng, "M", share,
                               prefix=prefix)
    print("%s: %d files, %d bytes" % (args.output_dir, args.headers + 1, written))


if __name__ == "__main__":
    main()
