#!/usr/bin/env python3
"""Writes one Cg fragment shader of many user functions for the front-end
benchmark: structs, typedefs, locals, loops, conditionals, out parameters and
calls of earlier functions, ending in an entry function that calls them.
With --shape chain (the default) each function calls the one before it, so
only the last is called from the entry; with --shape flat no function calls
another and the entry calls each of them once.

usage: generate_functions.py OUTPUT.cg [--functions N] [--shape chain|flat]
"""
import argparse

HEADER = """\
// Generated for the front-end benchmark.
#define SCALE(x, k) ((x) * (k))
#pragma pack_matrix(row_major)

struct Material {
  float4 albedo;
  float roughness;
  float metallic;
  float weights[4];
};

typedef float4 Colour;

uniform Material material : register(c0);
uniform float4x4 transforms[4] : register(c8);
"""

FUNCTION = """\
float step{n}(float x, int count, Material m, out float spare) {{
  float total = SCALE(x, {k}.5);
  spare = 0;
  for (int i = 0; i < count; i++) {{
    if (total > {n}.0)
      total = total - m.roughness * {k};
    else
      total = total + m.metallic;
    spare += m.weights[i] * total;
  }}
  while (total > 100.0)
    total = total / 2;
  return {previous} + total * (m.roughness > 0.5 ? 1.0 : -1.0);
}}

"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--functions", type=int, default=2000)
    parser.add_argument("--shape", choices=("chain", "flat"), default="chain")
    args = parser.parse_args()
    flat = args.shape == "flat"
    with open(args.output, "w") as out:
        out.write(HEADER)
        out.write("\n")
        for n in range(args.functions):
            chained = n > 0 and not flat
            previous = "step%d(x, count - 1, m, spare)" % (n - 1) if chained else "x"
            out.write(FUNCTION.format(n=n, k=n % 7 + 1, previous=previous))
        out.write("Colour main(float4 colour : COLOR0) : COLOR {\n")
        out.write("  float spare;\n")
        if flat:
            out.write("  float sum = 0;\n")
            for n in range(args.functions):
                out.write("  sum += step%d(material.roughness, 4, material, spare);\n" % n)
        else:
            out.write("  float sum = step%d(material.roughness, 4, material, spare);\n" % (args.functions - 1))
        out.write("  return material.albedo * (sum + spare);\n")
        out.write("}\n")


if __name__ == "__main__":
    main()
