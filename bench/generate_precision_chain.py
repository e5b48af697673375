#!/usr/bin/env python3
"""Writes one Cg fragment shader for the precision-demotion benchmark: a long
chain of fp32 multiply-adds over the texture coordinates whose only use is a
conversion to half, so that every link of the chain is demoted in turn from
the conversion backwards.

usage: generate_precision_chain.py OUTPUT.cg [--length N] [--disable]
"""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--length", type=int, default=1000)
    parser.add_argument("--disable", action="store_true",
                        help="turn the pass off by its id, for the baseline")
    args = parser.parse_args()
    out = ["// Generated for the precision-demotion benchmark."]
    if args.disable:
        # The pass's id: Fletcher-32 of "demote precision (fp32 -> fp16)".
        out.append('#pragma disable_feature("061c0ff8", "1.6.5.11590")')
    out.append("half4 main(float4 v : TEXCOORD0, float4 w : TEXCOORD1) : COLOR {")
    out.append("  float4 a = v;")
    for i in range(args.length):
        swizzle = "xyzw"[i % 4:] + "xyzw"[:i % 4]
        out.append("  a = a * w.%s + v.%s;" % (swizzle, swizzle[::-1]))
    out.append("  return (half4)a;")
    out.append("}")
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
