"""Prints the prepared source of a packed text, after "md5 ok" when its MD5
line covers every byte before the "[MD5]" line."""
import base64
import hashlib
import lzma
import struct
import sys


def unpack(text):
    """The prepared source of a packed text (bytes), and whether its MD5 line
    covers every byte before the "[MD5]" line."""
    head, _, digest = text.partition(b"[MD5]\n")
    lines = head.split(b"\n")
    assert lines[1] == b"[Meta]" and lines[3] == b"[Shader]", lines[:4]
    size = int(lines[2])
    encoded_length = int(lines[4])
    end = lines.index(b"[ShaderEnd]")
    encoded = b"\n".join(lines[5:end]) + b"\n"
    assert len(encoded) == encoded_length, (len(encoded), encoded_length)
    assert all(len(line) <= 76 for line in lines[5:end])
    blob = base64.b64decode(encoded)
    assert blob[:5] == bytes([0x02, 0x00, 0x40, 0x00, 0x00]), blob[:5]
    dictionary = struct.unpack("<I", blob[1:5])[0]
    filters = [{"id": lzma.FILTER_LZMA1, "lc": 2, "lp": 0, "pb": 0, "dict_size": dictionary}]
    prepared = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(blob[5:], size)
    assert len(prepared) == size, (len(prepared), size)
    # Lines end in a line feed alone on every system.
    assert b"\r" not in text and b"\r" not in prepared
    return prepared, digest.strip() == hashlib.md5(head).hexdigest().encode()


if __name__ == "__main__":
    prepared, md5_ok = unpack(open(sys.argv[1], "rb").read())
    if md5_ok:
        print("md5 ok")
    sys.stdout.write(prepared.decode())
