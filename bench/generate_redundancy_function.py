#!/usr/bin/env python3
"""Writes one Cg fragment shader for the redundancy benchmark: a single entry
function made of a chain of if/else diamonds on varying conditions, whose
arms recompute expressions shared with the other arm and with earlier
diamonds, so that every join and branch block has expressions to number,
anticipate and hoist.

usage: generate_redundancy_function.py OUTPUT.cg [--diamonds N] [--disable]
"""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--diamonds", type=int, default=1000)
    parser.add_argument("--disable", action="store_true",
                        help="turn the pass off by its id, for the baseline")
    args = parser.parse_args()
    out = ["// Generated for the redundancy benchmark."]
    if args.disable:
        # The pass's id: Fletcher-32 of "remove redundancy".
        out.append('#pragma disable_feature("1ac4449d", "1.6.5.11590")')
    out.append("float4 main(float4 v : TEXCOORD0, float4 w : TEXCOORD1,")
    out.append("            uniform float4 k, uniform float4 m) : COLOR {")
    out.append("  float4 a = v;")
    out.append("  float4 b = w;")
    for i in range(args.diamonds):
        c = "xyzw"[i % 4]
        rotated = "xyzw"[i % 4:] + "xyzw"[:i % 4]
        shared = "(a * k + m.%s)" % rotated
        out.append("  if (v.%s > %d.5) {" % (c, i % 7))
        out.append("    b = b + %s * %d.25;" % (shared, i % 5 + 1))
        out.append("    a = a * k.%s + w;" % c)
        out.append("  } else {")
        out.append("    b = b - %s * %d.75;" % (shared, i % 3 + 1))
        out.append("    a = a * k.%s - w;" % c)
        out.append("  }")
    out.append("  return a + b;")
    out.append("}")
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
