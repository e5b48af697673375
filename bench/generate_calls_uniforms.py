#!/usr/bin/env python3
"""Writes a shader for the SSA benchmark at -O0: an entry that reads N
uniforms, each through a call of a helper that stays a call at -O0, so that
every uniform is live across many calls."""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--size", type=int, default=512, help="uniforms and calls")
    args = parser.parse_args()
    n = args.size
    out = ["// Generated for the SSA benchmark."]
    out += ["uniform float u%d;" % i for i in range(n)]
    out += ["float scale(float x, float k) {", "  return x * k + 1.0;", "}", "",
            "float4 main(float4 v : TEXCOORD0) : COLOR {", "  float s = v.x;"]
    out += ["  s = scale(s, u%d);" % i for i in range(n)]
    out += ["  return float4(s, s, s, s);", "}"]
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
