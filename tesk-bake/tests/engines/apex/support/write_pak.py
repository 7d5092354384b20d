#!/usr/bin/env python3
"""Writes a stored RPak v8 with struct alone, apart from the C++ fixture writer: two
streaming-file names, a header page and a data page, and two wrap assets (one plain,
one with a 2-byte skip) naming maps/mp_py.bsp and mp_py.ent."""
import struct
import sys


def pak(wraps):
    heads, data, entries = bytearray(), bytearray(), bytearray()
    for i, (path, body, stored, size, skip, flags) in enumerate(wraps):
        name_at = len(heads)
        heads += path.encode() + b"\0"
        data_at = len(data)
        data += body
        head_at = len(heads)
        heads += struct.pack("<IIIIIIIHHHHI", 0, name_at, 1, data_at, 0, stored, size, 0, skip, 0, flags, 0)
        entries += struct.pack("<Q8xIIIIqq8xI4xH2xI", 0x1000 + i, 0, head_at, 1, data_at, -1, -1, 0, 0, 0)
        entries += struct.pack("<B3x4s", 7, b"wrap")
    names = b"paks\\Win64\\py.starpak\0"
    opt = b""
    segments = struct.pack("<IIQ", 0, 0, 0)
    pages = [bytes(heads), bytes(data)]
    page_recs = b"".join(struct.pack("<III", 0, 8, len(p)) for p in pages)
    body = names + opt + segments + page_recs + entries + b"".join(pages)
    header = struct.pack("<IHHQ8xQ16xQ16xHHHHH2xIIIIIIQII4x",
                         0x6B615052, 8, 0, 0, 0, len(body) + 128,
                         len(names), len(opt), 1, len(pages), 0,
                         0, len(wraps), 0, 0, 0, 0, 0, 0, 0)
    assert len(header) == 128
    return header + body


def main():
    plain = bytes((i * 7 + 3) % 256 for i in range(700))
    wraps = [
        ("maps/mp_py.bsp", plain, len(plain), len(plain), 5, 0),
        ("mp_py.ent", b"\xEE\xEE" + b"{\n\"classname\" \"worldspawn\"\n}\n", 31, 29, 0, 5),
    ]
    sys.stdout.buffer.write(pak(wraps))


if __name__ == "__main__":
    main()
