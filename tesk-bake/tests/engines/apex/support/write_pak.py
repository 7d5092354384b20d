#!/usr/bin/env python3
"""Writes a stored RPak v8 with struct alone, apart from the C++ fixture writer: two
streaming-file names, a header page and a data page, and two wrap assets (one plain,
one with a 2-byte skip) naming maps/mp_py.bsp and mp_py.ent. With the argument
"assets" it writes instead a txtr (4x4 RGBA8 in the pak), an msnp, a matl binding the
txtr and naming the msnp, and one wrap."""
import struct
import sys


def entry(guid, head_at, data_at, version, kind):
    data_page, data_off = (1, data_at) if data_at is not None else (0xFFFFFFFF, 0xFFFFFFFF)
    return (struct.pack("<Q8xIIIIqq8xI4xH2xI", guid, 0, head_at, data_page, data_off, -1, -1, 0, 0, 0)
            + struct.pack("<B3x4s", version, kind))


def pak(wraps, heads=None, data=None, entries=None):
    heads, data, entries = heads or bytearray(), data or bytearray(), entries or bytearray()
    for i, (path, body, stored, size, skip, flags) in enumerate(wraps):
        name_at = len(heads)
        heads += path.encode() + b"\0"
        data_at = len(data)
        data += body
        head_at = len(heads)
        heads += struct.pack("<IIIIIIIHHHHI", 0, name_at, 1, data_at, 0, stored, size, 0, skip, 0, flags, 0)
        entries += entry(0x1000 + i, head_at, data_at, 7, b"wrap")
    names = b"paks\\Win64\\py.starpak\0"
    opt = b""
    segments = struct.pack("<IIQ", 0, 0, 0)
    pages = [bytes(heads), bytes(data)]
    page_recs = b"".join(struct.pack("<III", 0, 8, len(p)) for p in pages)
    body = names + opt + segments + page_recs + entries + b"".join(pages)
    header = struct.pack("<IHHQ8xQ16xQ16xHHHHH2xIIIIIIQII4x",
                         0x6B615052, 8, 0, 0, 0, len(body) + 128,
                         len(names), len(opt), 1, len(pages), 0,
                         0, len(entries) // 80, 0, 0, 0, 0, 0, 0, 0)
    assert len(header) == 128
    return header + body


def assets():
    heads, data, entries = bytearray(), bytearray(), bytearray()
    # txtr 0x2000: "texture/py_col", format 31, 4x4, one pak level.
    name_at = len(heads)
    heads += b"texture/py_col\0"
    head_at = len(heads)
    heads += struct.pack("<IIHHHHHBBI6BH7H", 0, name_at, 31, 4, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, *[0] * 7)
    heads += bytes(56 - 46)
    data_at = len(data)
    data += bytes((i * 11 + 5) % 256 for i in range(64))
    entries += entry(0x2000, head_at, data_at, 10, b"txtr")
    # msnp 0x2001: both translucency bits, state word 0x0002 (two-sided).
    head_at = len(heads)
    snap = bytearray(40)
    snap[0], snap[32] = 0x02, 0x01
    snap[38:40] = struct.pack("<H", 2)
    heads += snap
    entries += entry(0x2001, head_at, None, 1, b"msnp")
    # matl 0x2002: "world/py_glass", snapshot 0x2001, textures 0x2000 and 0.
    name_at = len(heads)
    heads += b"world/py_glass\0"
    list_at = len(heads)
    heads += struct.pack("<QQ", 0x2000, 0)
    head_at = len(heads)
    m = bytearray(b"\xCD" * 192)
    m[8:16] = struct.pack("<Q", 0x2001)
    m[24:32] = struct.pack("<II", 0, name_at)
    m[96:112] = struct.pack("<IIII", 0, list_at, 0, list_at + 16)
    m[136:140] = struct.pack("<I", 0x40)
    heads += m
    entries += entry(0x2002, head_at, None, 23, b"matl")
    return pak([("mp_py.ent", b"{}\n", 3, 3, 0, 0)], heads, data, entries)


def main():
    if sys.argv[1:] == ["assets"]:
        sys.stdout.buffer.write(assets())
        return
    plain = bytes((i * 7 + 3) % 256 for i in range(700))
    wraps = [
        ("maps/mp_py.bsp", plain, len(plain), len(plain), 5, 0),
        ("mp_py.ent", b"\xEE\xEE" + b"{\n\"classname\" \"worldspawn\"\n}\n", 31, 29, 0, 5),
    ]
    sys.stdout.buffer.write(pak(wraps))


if __name__ == "__main__":
    main()
