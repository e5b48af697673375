#!/usr/bin/env python3
"""Writes one Cg fragment shader whose entry is a single large function for
the SSA benchmark: many locals, each assigned on both arms of a chain of
varying branches and in small loops, so that the blocks number in the
thousands and every local needs PHIs at the joins.

usage: generate_ssa_function.py OUTPUT.cg [--branches N] [--locals L]
"""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--branches", type=int, default=1000)
    parser.add_argument("--locals", type=int, default=1000)
    parser.add_argument("--disable-ssa", action="store_true",
                        help="turn the SSA pass off by its id, for the baseline")
    args = parser.parse_args()
    n, count = args.branches, args.locals
    out = ["// Generated for the SSA benchmark."]
    if args.disable_ssa:
        # The pass's id: Fletcher-32 of "convert to SSA".
        out.append('#pragma disable_feature("c60b7c93", "1.6.5.11590")')
    out.append("float4 main(float4 v : TEXCOORD0, uniform float4 k) : COLOR {")
    for i in range(count):
        out.append("  float a%d = v.%s * %d.25;" % (i, "xyzw"[i % 4], i % 7))
    for i in range(n):
        a, b, c = i % count, (i * 7 + 3) % count, (i * 13 + 5) % count
        if i % 10 == 9:
            out.append("  for (int i%d = 0; i%d < 2; i%d++)" % (i, i, i))
            out.append("    a%d = a%d * 0.5 + a%d;" % (a, a, b))
        else:
            out.append("  if (v.%s > %d.5) {" % ("xyzw"[i % 4], i % 5))
            out.append("    a%d = a%d + k.x;" % (a, b))
            out.append("  } else {")
            out.append("    a%d = a%d - k.y;" % (a, c))
            out.append("    a%d = a%d * 2;" % (c, a))
            out.append("  }")
    terms = " + ".join("a%d" % i for i in range(0, count, max(1, count // 64)))
    out.append("  float s = %s;" % terms)
    out.append("  return float4(s, a0, a%d, 1);" % (count - 1))
    out.append("}")
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
