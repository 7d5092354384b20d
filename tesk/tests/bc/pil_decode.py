# Decodes block-compressed test images with Pillow's BCn decoder, an independent oracle.
# Usage: pil_decode.py IN OUT; IN holds records "n width height len" + data, OUT gets
# the decoded bytes of each record back to back.
import struct
import sys

from PIL import Image

MODES = {1: "RGBA", 2: "RGBA", 3: "RGBA", 4: "L", 5: "RGB", 6: "RGB", 7: "RGBA"}


def main():
    data = open(sys.argv[1], "rb").read()
    out = bytearray()
    pos = 0
    while pos < len(data):
        n, w, h, size = struct.unpack_from("<IIII", data, pos)
        pos += 16
        blocks = data[pos : pos + size]
        pos += size
        args = (n, "BC6HU") if n == 6 else (n,)
        im = Image.frombytes(MODES[n], (w, h), blocks, "bcn", args)
        out += im.tobytes()
    open(sys.argv[2], "wb").write(out)


main()
