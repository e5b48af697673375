#!/usr/bin/env python3
"""Writes a shader of calls that stay calls at -O0 and write module statics,
all of which the entry reads afterwards:
  setters: N statics and N one-line setters, one for each, all called in the
           entry's one block;
  helpers: N statics, one writer that sets them all, and N helpers that each
           call the writer and read one static, all called by the entry."""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--shape", choices=("setters", "helpers"), required=True)
    parser.add_argument("--size", type=int, default=500, help="statics, and setters or helpers")
    args = parser.parse_args()
    n = args.size
    out = ["// Generated for the benchmark of kept calls that write statics."]
    out += ["static float s%d;" % i for i in range(n)]
    if args.shape == "setters":
        out += ["void set%d(float x) { s%d = x; }" % (i, i) for i in range(n)]
        out += ["float4 main(float4 v : TEXCOORD0) : COLOR {", "  float t = v.y;"]
        out += ["  set%d(v.x);" % i for i in range(n)]
    else:
        out += ["void writer(float x) {"]
        out += ["  s%d = x;" % i for i in range(n)]
        out += ["}"]
        out += ["float helper%d(float x) { writer(x); return s%d + x; }" % (i, i)
                for i in range(n)]
        out += ["float4 main(float4 v : TEXCOORD0) : COLOR {", "  float t = v.y;"]
        out += ["  t = helper%d(t);" % i for i in range(n)]
    out += ["  t = t + s%d;" % i for i in range(n)]
    out += ["  return float4(t, v.x, v.y, 1.0);", "}"]
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
