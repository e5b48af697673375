#!/usr/bin/env python3
"""Writes one Cg fragment shader for the derivative benchmark: inside a
branch on a varying, a deep chain of shared subexpressions (each value reads
the one before twice and the one before that once) feeds `ddx`, so the
derivative legalisation must move the whole chain out of the branch.

usage: generate_derivative_chain.py OUTPUT.cg [--depth N] [--disable-target]
"""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--depth", type=int, default=1000)
    parser.add_argument("--disable-target", action="store_true",
                        help="turn the derivative and branch-class passes off by their ids,"
                             " for the baseline")
    args = parser.parse_args()
    out = ["// Generated for the derivative benchmark."]
    if args.disable_target:
        # The passes' ids: Fletcher-32 of "lumo legalize derivatives" and
        # "lumo classify branches".
        out.append('#pragma disable_feature("61a7bf3a", "1.6.5.11590")')
        out.append('#pragma disable_feature("774e6049", "1.6.5.11590")')
    out.append("float4 main(float4 v : TEXCOORD0, float4 w : TEXCOORD1) : COLOR {")
    out.append("  float4 c = v;")
    out.append("  if (v.x > 0.5) {")
    out.append("    float4 x0 = v * w;")
    out.append("    float4 x1 = x0 * x0 + w;")
    for i in range(2, args.depth):
        out.append("    float4 x%d = x%d * x%d + x%d;" % (i, i - 1, i - 1, i - 2))
    out.append("    c = ddx(x%d);" % (args.depth - 1))
    out.append("  }")
    out.append("  return c;")
    out.append("}")
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
