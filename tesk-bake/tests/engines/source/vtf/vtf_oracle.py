#!/usr/bin/python3
"""Texel oracle for VTF formats, from the published format table.

usage:
  vtf_oracle.py pixels IN OUT   IN: records (u32 format, u32 width, u32 height, u32 n,
                                n bytes); OUT: each record's RGBA8 pixels back to back
  vtf_oracle.py halves OUT      the f32 bit pattern of every half, 0 to 65535 (u32 each)
  vtf_oracle.py linear OUT      sRGB byte to linear, 256 f32
"""
import math
import struct
import sys

BYTES = {0: 4, 1: 4, 2: 3, 3: 3, 4: 2, 5: 1, 6: 2, 8: 1, 9: 3, 10: 3, 11: 4, 12: 4, 16: 4, 17: 2,
         18: 2, 19: 2, 21: 2, 22: 2, 23: 4, 24: 8, 25: 8, 26: 4}


def widen(v, n):
    """An n-bit field to 8 bits by repeating its top bits."""
    return ((v << (8 - n)) | (v >> (2 * n - 8))) & 255


def srgb_byte(x):
    if not x > 0:
        x = 0.0
    x = min(x, 1.0)
    s = 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055
    return max(0, min(255, int(math.floor(s * 255 + 0.5))))


def texel(fmt, b):
    v = b[0] | b[1] << 8 if len(b) >= 2 else 0
    if fmt in (0, 23, 26):
        return b[0], b[1], b[2], b[3]
    if fmt == 1:
        return b[3], b[2], b[1], b[0]
    if fmt == 2:
        return b[0], b[1], b[2], 255
    if fmt == 3:
        return b[2], b[1], b[0], 255
    if fmt == 4:
        return widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5), 255
    if fmt == 5:
        return b[0], b[0], b[0], 255
    if fmt == 6:
        return b[0], b[0], b[0], b[1]
    if fmt == 8:
        return 255, 255, 255, b[0]
    if fmt == 9:
        return b[0], b[1], b[2], 0 if (b[0], b[1], b[2]) == (0, 0, 255) else 255
    if fmt == 10:
        return b[2], b[1], b[0], 0 if (b[0], b[1], b[2]) == (255, 0, 0) else 255
    if fmt == 11:
        return b[1], b[2], b[3], b[0]
    if fmt == 12:
        return b[2], b[1], b[0], b[3]
    if fmt == 16:
        return b[2], b[1], b[0], 255
    if fmt == 17:
        return widen(v & 31, 5), widen((v >> 5) & 63, 6), widen(v >> 11, 5), 255
    if fmt in (18, 21):
        a = 255 if fmt == 18 or v & 0x8000 else 0
        return widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5), a
    if fmt == 19:
        return 17 * ((v >> 8) & 15), 17 * ((v >> 4) & 15), 17 * (v & 15), 17 * (v >> 12)
    if fmt == 22:
        return b[0], b[1], 0, 255
    if fmt == 24:
        rgb = struct.unpack("<3e", bytes(b[:6]))
    else:
        rgb = [x / 65535 * 16 for x in struct.unpack("<3H", bytes(b[:6]))]
    return srgb_byte(rgb[0]), srgb_byte(rgb[1]), srgb_byte(rgb[2]), 255


def pixels(src, dst):
    data = open(src, "rb").read()
    out = bytearray()
    pos = 0
    while pos < len(data):
        fmt, w, h, n = struct.unpack_from("<IIII", data, pos)
        pos += 16
        img = data[pos:pos + n]
        pos += n
        step = BYTES[fmt]
        for t in range(w * h):
            out += bytes(texel(fmt, img[t * step:(t + 1) * step]))
    open(dst, "wb").write(out)


def halves(dst):
    out = bytearray()
    for h in range(65536):
        (f,) = struct.unpack("<e", struct.pack("<H", h))
        out += struct.pack("<f", f)
    open(dst, "wb").write(out)


def linear(dst):
    out = bytearray()
    for i in range(256):
        c = i / 255
        out += struct.pack("<f", c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4)
    open(dst, "wb").write(out)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "pixels":
        pixels(sys.argv[2], sys.argv[3])
    elif mode == "halves":
        halves(sys.argv[2])
    else:
        linear(sys.argv[2])
