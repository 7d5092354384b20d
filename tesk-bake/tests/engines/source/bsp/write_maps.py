#!/usr/bin/python3
"""Writes random Source maps (VBSP 19 to 21, some lumps LZMA-compressed) and, beside
each, a JSON dump of every record the map reader should find in it.

usage: write_maps.py OUT_DIR SEED COUNT

Each map N is OUT_DIR/map_N.bsp with OUT_DIR/map_N.json. Floats are dumped as their
32-bit patterns, byte strings as lower-case hex, every table as a list of records, each
record a list of numbers in the order of its fields.
"""
import io
import json
import lzma
import os
import random
import struct
import sys
import zipfile


def fbits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


class Gen:
    def __init__(self, rnd):
        self.r = rnd

    def f(self):
        return struct.unpack("<f", struct.pack("<f", self.r.uniform(-4096, 4096)))[0]

    def i32(self):
        return self.r.randint(-2**31, 2**31 - 1)

    def i16(self):
        return self.r.randint(-32768, 32767)

    def u16(self):
        return self.r.randint(0, 65535)

    def u8(self):
        return self.r.randint(0, 255)


def lzma_lump(data):
    alone = lzma.compress(data, format=lzma.FORMAT_ALONE,
                          filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    props, stream = alone[:5], alone[13:]
    return b"LZMA" + struct.pack("<II", len(data), len(stream)) + props + stream


def table(g, count, fields):
    """count records of (struct format, value makers); returns bytes and dumped rows."""
    out, rows = b"", []
    for _ in range(count):
        rec, row = b"", []
        for fmt, make in fields:
            if fmt.endswith("x"):
                rec += struct.pack("<" + fmt)
                continue
            v = make()
            rec += struct.pack("<" + fmt, v)
            if fmt == "f":
                row.append(fbits(v))
            else:
                row.append(v)
        out += rec
        rows.append(row)
    return out, rows


def one_map(rnd, version):
    g = Gen(rnd)
    F, I, H, h, B = ("f", g.f), ("i", g.i32), ("H", g.u16), ("h", g.i16), ("B", g.u8)
    n = lambda: rnd.randint(0, 6)
    lumps, versions, dump = {}, {}, {}

    def put(num, fields, count, key, size):
        data, rows = table(g, count, fields)
        assert len(data) == size * count, (key, len(data), size * count)
        lumps[num] = data
        dump[key] = rows

    text = "{\n\"classname\" \"worldspawn\"\n}\n\u00e9"
    lumps[0] = text.encode() + b"\0junk after the zero"
    dump["entities"] = text
    put(1, [F] * 4 + [I], n(), "planes", 20)
    put(2, [F] * 3 + [I] * 5, n(), "texdata", 32)
    put(3, [F] * 3, n(), "vertices", 12)
    put(5, [I] * 3 + [h] * 6 + [H] * 3 + [("2x", None)], n(), "nodes", 32)

    # Leaves: 56 bytes only for v19 with lump version <= 0.
    leaf_version = rnd.choice([0, 0, 1]) if version == 19 else rnd.choice([0, 1])
    big = version == 19 and leaf_version <= 0
    leaves, rows = b"", []
    for _ in range(rnd.randint(1, 5)):
        contents, cluster, area, flags = g.i32(), g.i16(), rnd.randint(0, 511), rnd.randint(0, 127)
        box = [g.i16() for _ in range(6)]
        rest = [g.u16() for _ in range(5)]
        rec = struct.pack("<ihH6h5H", contents, cluster, area | flags << 9, *box, *rest)
        cube = [g.u8() for _ in range(24)] if big else []
        rec += bytes(cube) + b"\0\0"
        leaves += rec
        rows.append([contents, cluster & 0xFFFF, area, flags] + box + rest + [cube])
    lumps[10], versions[10], dump["leaves"] = leaves, leaf_version, rows
    put(16, [H], n(), "leaf_faces", 2)
    put(17, [H], n(), "leaf_brushes", 2)
    put(6, [F] * 16 + [I] * 2, n(), "texinfo", 72)
    face = [H, B, B, I, h, h, h, h, B, B, B, B, I, F, I, I, I, I, I, H, H, ("I", lambda: rnd.getrandbits(32))]
    put(7, face, n(), "faces", 56)
    put(58, face, n(), "hdr_faces", 56)
    for num, key in ((8, "lighting"), (53, "hdr_lighting"), (43, "texdata_string_data")):
        data = bytes(g.u8() for _ in range(rnd.randint(0, 64)))
        lumps[num], dump[key] = data, data.hex()
    pak = io.BytesIO()
    with zipfile.ZipFile(pak, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("materials/maps/m/c0_0_0.vtf", bytes(g.u8() for _ in range(rnd.randint(0, 200))))
    lumps[40], dump["pakfile"] = pak.getvalue(), pak.getvalue().hex()
    put(12, [H, H], n(), "edges", 4)
    put(13, [I], n(), "surfedges", 4)
    put(14, [F] * 9 + [I] * 3, n(), "models", 48)

    # World lights: 100 bytes above v20 (when chosen), else 88 with a zero extra vector.
    for num, key in ((15, "worldlights"), (54, "hdr_worldlights")):
        wide = version > 20 and rnd.random() < 0.7
        data, rows = b"", []
        for _ in range(n()):
            vecs = [g.f() for _ in range(12 if wide else 9)]
            emit, style = g.i32(), g.i32()
            cones = [g.f() for _ in range(2)]
            tail = [g.f() for _ in range(4)]
            data += struct.pack("<%dfiii2ff4f3i" % len(vecs), *vecs, g.i32(), emit, style, *cones, g.f(), *tail,
                                g.i32(), g.i32(), g.i32())
            extra = vecs[9:] if wide else [0.0, 0.0, 0.0]
            rows.append([fbits(v) for v in vecs[:9] + extra] + [emit, style] + [fbits(v) for v in cones + tail])
        lumps[num], dump[key] = data, rows
    put(18, [I] * 3, n(), "brushes", 12)
    put(19, [H, h, h, B, B], n(), "brush_sides", 8)
    put(26, [F] * 3 + [I] * 4 + [F, I, H, I, I, ("90x", None)] + [("I", lambda: rnd.getrandbits(32))] * 10,
        n(), "dispinfos", 176)
    put(33, [F] * 5, n(), "disp_verts", 20)
    put(48, [H], n(), "disp_tris", 2)
    put(44, [I], n(), "texdata_string_table", 4)
    put(45, [I, h, H] + [I] * 64 + [F] * 22, rnd.randint(0, 2), "overlays", 352)

    # Leaf ambient: 28-byte samples, or the older 24-byte ones placed at the centre.
    for ilump, slump, ikey, skey in ((52, 56, "leaf_ambient_index", "leaf_ambient"),
                                    (51, 55, "hdr_leaf_ambient_index", "hdr_leaf_ambient")):
        put(ilump, [H, H], n(), ikey, 4)
        old = rnd.random() < 0.3
        data, rows = b"", []
        for _ in range(n()):
            cube = [g.u8() for _ in range(24)]
            pos = [128, 128, 128] if old else [g.u8() for _ in range(3)]
            data += bytes(cube) + (b"" if old else bytes(pos) + b"\0")
            rows.append(cube + pos)
        if old and len(data) % 28 == 0 and data:
            data, rows = b"", []
        lumps[slump], dump[skey] = data, rows
    put(42, [I] * 4, n(), "cubemaps", 16)

    # Which lumps are stored compressed.
    packed = {k for k in lumps if lumps[k] and rnd.random() < 0.4}

    # Game lumps: data follows the directory inside lump 35; compressed ones are flagged.
    games = []
    for _ in range(rnd.randint(0, 4)):
        gid = rnd.choice([b"sprp", b"dprp", b"tlpd", b"\0\0\0\0"])
        data = bytes(g.u8() for _ in range(rnd.randint(1, 90)))
        games.append((gid, rnd.random() < 0.5, g.u16(), data))

    header = bytearray(1036)
    header[0:4] = b"VBSP"
    revision = rnd.getrandbits(32)
    struct.pack_into("<iI", header, 0, 0x50534256, 0)
    struct.pack_into("<i", header, 4, version)
    struct.pack_into("<I", header, 1032, revision)
    body = bytearray(header)
    game_rows = []
    for num in range(64):
        if num == 35:
            if not games:
                continue
            at = len(body)
            stored = [lzma_lump(d) if c else d for (_, c, _, d) in games]
            directory = struct.pack("<i", len(games))
            pos = at + 4 + 16 * len(games)
            for (gid, c, gv, d), s in zip(games, stored):
                directory += gid[::-1] + struct.pack("<HHii", 1 if c else 0, gv, pos, len(s))
                pos += len(s)
                game_rows.append([int.from_bytes(gid, "big"), 1 if c else 0, gv, d.hex()])
            data = directory + b"".join(stored)
            struct.pack_into("<iii", header, 8 + 16 * 35, at, len(data), 0)
            body += data
        elif num in lumps and lumps[num]:
            data = lzma_lump(lumps[num]) if num in packed else lumps[num]
            struct.pack_into("<iii", header, 8 + 16 * num, len(body), len(data), versions.get(num, 0))
            body += data
        while len(body) % 4:
            body += b"\0"
        if num in versions:
            struct.pack_into("<i", header, 16 + 16 * num, versions[num])
    body[0:1036] = header
    dump["game_lumps"] = game_rows
    dump["version"] = version
    dump["revision"] = revision
    return bytes(body), dump


def main():
    out, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        data, dump = one_map(rnd, (19, 20, 21)[i % 3])
        with open(os.path.join(out, "map_%d.bsp" % i), "wb") as f:
            f.write(data)
        with open(os.path.join(out, "map_%d.json" % i), "w") as f:
            json.dump(dump, f)


if __name__ == "__main__":
    main()
