"""Writes the job the plug-in hands its packing preprocessor (shadeprep) for
one shader: packing_job.py NAME SHADER [INCLUDE-DIR...] > JOB, where NAME is
the shader's path as the engine gives it (what __FILE__ names)."""
import sys


def block(head, data):
    return b"%s %d\n%s\n" % (head, len(data), data)


if __name__ == "__main__":
    name = sys.argv[1].encode()
    source = open(sys.argv[2], "rb").read()
    job = block(b"file", name) + block(b"checked", sys.argv[2].encode())
    for directory in sys.argv[3:]:
        job += block(b"include", directory.encode())
    job += block(b"source", source) + b"end\n"
    sys.stdout.buffer.write(job)
