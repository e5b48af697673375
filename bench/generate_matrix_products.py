#!/usr/bin/env python3
"""Writes one Cg fragment shader for the matrix benchmark: N calls of `mul`
in straight-line code, one block after inlining: a chain of matrix-vector
products, products of many matrices with one shared vector, and 4x4 by 4x4
products.

usage: generate_matrix_products.py OUTPUT.cg [--products N]
"""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--products", type=int, default=1000)
    args = parser.parse_args()
    out = ["// Generated for the matrix benchmark."]
    matrices = 8
    for i in range(matrices):
        out.append("float4x4 M%d;" % i)
    out.append("float4 main(float4 v : TEXCOORD0) : COLOR {")
    out.append("  float4 x = v;")
    out.append("  float4 acc = v;")
    for i in range(args.products):
        kind = i % 3
        if kind == 0:
            out.append("  x = mul(M%d, x);" % (i % matrices))
        elif kind == 1:
            out.append("  acc += mul(M%d, v);" % (i % matrices))
        else:
            out.append("  acc += mul(M%d, M%d)[%d];" % (i % matrices, (i + 1) % matrices, i % 4))
    out.append("  return x + acc;")
    out.append("}")
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
