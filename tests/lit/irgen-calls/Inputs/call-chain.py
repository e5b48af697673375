"""Writes a shader whose entry calls a chain of N helpers, each calling the one
declared before it: call-chain.py N OUTPUT."""
import sys

count, output = int(sys.argv[1]), sys.argv[2]
with open(output, "w") as out:
    out.write("float f0(float x) { return x; }\n")
    for i in range(1, count):
        out.write(f"float f{i}(float x) {{ return f{i - 1}(x) + 1; }}\n")
    out.write(f"float4 main(float4 c : COLOR0) : COLOR {{ return f{count - 1}(c.x); }}\n")
