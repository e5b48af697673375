#!/usr/bin/env python3
"""Writes a shader for the loop benchmark.

unroll: an "always" loop of N iterations over some fifty instructions, then
two nested "always" loops of 32. licm: one loop whose body holds a few
thousand instructions, a few hundred of them loads and stores of local arrays
kept in memory, most of them invariant.
"""
import argparse

# Fletcher-32 ids of the passes, for the baselines.
PASS_IDS = {"unwind loops": "ce7f8b5b", "loop invariant code motion": "ac5136ea"}


def unroll(n):
    out = ["float4 main(float4 v : TEXCOORD0, uniform float4 k) : COLOR {",
           "  float4 s = v;",
           "#pragma loop(unroll: always)",
           "  for (int i = 0; i < %d; i++) {" % n]
    for j in range(12):
        out.append("    s = s * k.%s + v.%s;" % ("xyzw"[j % 4], "wzyx"[j % 4]))
        out.append("    s.%s = s.%s - %d.5;" % ("xyzw"[j % 4], "yzwx"[j % 4], j))
    out += ["  }",
            "#pragma loop(unroll: always)",
            "  for (int a = 0; a < 32; a++) {",
            "#pragma loop(unroll: always)",
            "    for (int b = 0; b < 32; b++)",
            "      s = s * k + a - b;",
            "  }",
            "  return s;",
            "}"]
    return out


def licm(size, memory):
    out = ["uniform int n;",
           "float4 main(float4 v : TEXCOORD0, uniform float4 k) : COLOR {",
           "  float a[8];", "  float b[8];"]
    for i in range(8):
        out.append("  a[%d] = v.%s * %d;" % (i, "xyzw"[i % 4], i))
        out.append("  b[%d] = v.%s + %d;" % (i, "wzyx"[i % 4], i))
    # Indexed at run time, so that both arrays stay in memory.
    out += ["  a[n] = k.x;", "  b[n] = k.y;", "  float4 s = v;",
            "#pragma loop(unroll: never)",
            "  for (int i = 0; i < n; i++) {"]
    for j in range(size):
        if j % (size // memory) == 0:
            out.append("    s.%s += a[%d];" % ("xyzw"[j % 4], j % 8))
            out.append("    b[%d] = s.%s;" % (j % 8, "yzwx"[j % 4]))
        else:
            out.append("    s.%s += v.%s * k.%s;" % ("xyzw"[j % 4], "yzwx"[j % 4], "zwxy"[j % 4]))
    out += ["  }", "  return s + b[0];", "}"]
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--kind", choices=["unroll", "licm"], required=True)
    parser.add_argument("--size", type=int, default=1000,
                        help="iterations (unroll) or body statements (licm)")
    parser.add_argument("--memory", type=int, default=200,
                        help="load and store pairs in the body (licm)")
    parser.add_argument("--disable", help="a pass to turn off by its id, for the baseline")
    args = parser.parse_args()
    out = ["// Generated for the loop benchmark."]
    if args.disable:
        out.append('#pragma disable_feature("%s", "1.6.5.11590")' % PASS_IDS[args.disable])
    out += unroll(args.size) if args.kind == "unroll" else licm(args.size, args.memory)
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
