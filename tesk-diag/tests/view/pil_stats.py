# Image statistics through Pillow: each record becomes a DDS file that Pillow opens, and
# the minimum, mean and maximum of red, green and blue are taken in linear light.
# Usage: pil_stats.py IN OUT. IN holds records "fourcc dxgi width height srgb len" and
# data; OUT gets nine numbers per record, one record per line.
import io
import struct
import sys

from PIL import Image


def dds(fourcc, dxgi, w, h, data):
    pf = struct.pack("<II4s5I", 32, 4, fourcc, 0, 0, 0, 0, 0)
    head = struct.pack("<7I44x", 124, 0x1007 | 0x80000, h, w, len(data), 0, 0) + pf + struct.pack("<4I4x", 0x1000, 0, 0, 0)
    ext = struct.pack("<5I", dxgi, 3, 0, 1, 0) if fourcc == b"DX10" else b""
    return b"DDS " + head + ext + data


def linear(c, srgb):
    c = c / 255.0
    if not srgb:
        return c
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def main():
    data = open(sys.argv[1], "rb").read()
    out = []
    pos = 0
    while pos < len(data):
        fourcc, dxgi, w, h, srgb, size = struct.unpack_from("<4s5I", data, pos)
        pos += 24
        blocks = data[pos : pos + size]
        pos += size
        im = Image.open(io.BytesIO(dds(fourcc, dxgi, w, h, blocks)))
        im.load()
        bands = im.convert("RGB").split() if im.mode != "L" else [im, im, im]
        stats = []
        for band in bands:
            values = [linear(v, srgb) for v in band.getdata()]
            stats.append((min(values), sum(values) / len(values), max(values)))
        out.append(" ".join("%.9g" % stats[c][k] for k in range(3) for c in range(3)))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


main()
