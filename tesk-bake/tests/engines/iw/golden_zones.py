"""Hand-built zones, laid out field by field with struct and independent of the C++
layout records: IW3 (script string, raw file, map entities), IW4 (compressed raw file,
string table) and T5 (string table with its cell index, map entities); per game, two
images: one with a -2 load definition of eight pixel bytes, one whose texture pointer
aliases the first's insert slot; per game, a material with one texture entry, one
constant and one state; an IW3 technique set with one technique of one pass (vertex
shader, one literal argument); per game, a model with one bone name and one level of
detail, its header fields at each game's offsets; per game, a clip map with one plane,
one submodel and one brush; per game, a world with one vertex, three indices and one
surface; per game, a weapon, an effect and a menu, each bringing a body inline."""
import os
import struct
import sys
import zlib

out = sys.argv[1]
M4 = 0xFFFFFFFF
M8 = 0xFFFFFFFFFFFFFFFF


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


z = bytes(44)
z += struct.pack("<iIiI", 1, M4, 2, M4)
z += struct.pack("<I", M4) + b"hello\0"
z += struct.pack("<IIII", 31, M4, 15, M4)
z += struct.pack("<IiI", M4, 3, M4) + b"a.gsc\0" + b"abc\0"
z += struct.pack("<IIi", M4, M4, 4) + b"m\0" + b"{}\0x"
write("iw3.zone", z)

packed = zlib.compress(b"compressed text " * 8, 9)
body = struct.pack("<iIQiIQ", 0, 0, 0, 2, 0, M8)
body += struct.pack("<IIQ", 36, 0, M8) + struct.pack("<IIQ", 37, 0, M8)
body += struct.pack("<QiiQ", M8, len(packed), 128, M8) + b"r\0" + packed
body += struct.pack("<QiiQ", M8, 2, 1, M8) + b"t\0"
body += struct.pack("<QQ", M8, 0) * 2 + b"x\0y\0"
z = struct.pack("<I", len(body)) + bytes(36) + body
write("iw4.zone", z)

z = bytes(36)
z += struct.pack("<iIiI", 0, 0, 2, M4)
z += struct.pack("<IIII", 37, M4, 16, M4)
z += struct.pack("<IiiII", M4, 2, 1, M4, M4) + b"t\0"
z += struct.pack("<II", M4, 0) * 2 + b"x\0y\0" + struct.pack("<HH", 0, 1)
z += struct.pack("<IIi", M4, M4, 3) + b",m\0" + b"ab\0"
write("t5.zone", z)


PIXELS = bytes(range(1, 9))

# IW3: the entries and the first name take 18 bytes of block 4; the insert slot is at 20.
z = bytes(44) + struct.pack("<iIiI", 0, 0, 2, M4) + struct.pack("<IIII", 6, M4, 6, M4)
a = bytearray(36)
struct.pack_into("<B3xI", a, 0, 5, M4 - 1)
struct.pack_into("<BB", a, 10, 1, 9)
struct.pack_into("<HHHBBI", a, 24, 4, 2, 1, 11, 0, M4)
z += a + b"a\0" + struct.pack("<BB6xII", 7, 0x81, 22, 8) + PIXELS
b = bytearray(36)
struct.pack_into("<B3xI", b, 0, 3, (4 << 28 | 20) + 1)
struct.pack_into("<HHHBBI", b, 24, 8, 8, 1, 0, 1, M4)
z += b + b"b\0"
write("iw3_image.zone", z)

# IW4: the entries and the first name take 34 bytes of block 3; the insert slot is at 40.
body = struct.pack("<iIQiIQ", 0, 0, 0, 2, 0, M8) + struct.pack("<IIQ", 10, 0, M8) * 2
a = bytearray(40)
struct.pack_into("<QBBB", a, 0, M8 - 1, 5, 9, 11)
struct.pack_into("<B", a, 14, 1)
struct.pack_into("<HHHBxQ", a, 24, 4, 2, 1, 0, M8)
body += a + b"a\0" + struct.pack("<B3xIIi", 7, 0x12345, 22, 8) + PIXELS
b = bytearray(40)
struct.pack_into("<QB", b, 0, (3 << 28 | 40) + 1, 3)
struct.pack_into("<HHHBxQ", b, 24, 8, 8, 1, 1, M8)
body += b + b"b\0"
write("iw4_image.zone", struct.pack("<I", len(body)) + bytes(36) + body)

# T5: the entries and the first name take 18 bytes of block 4; the insert slot is at 20.
z = bytes(36) + struct.pack("<iIiI", 0, 0, 2, M4) + struct.pack("<IIII", 8, M4, 8, M4)
a = bytearray(52)
struct.pack_into("<IBBBB", a, 0, M4 - 1, 5, 9, 11, 0)
struct.pack_into("<B", a, 10, 1)
struct.pack_into("<HHH", a, 20, 4, 2, 1)
struct.pack_into("<I", a, 44, M4)
z += a + b"a\0" + struct.pack("<BBxxII", 7, 0x81, 22, 8) + PIXELS
b = bytearray(52)
struct.pack_into("<IBBBB", b, 0, (4 << 29 | 20) + 1, 3, 0, 0, 1)
struct.pack_into("<HHH", b, 20, 8, 8, 1)
struct.pack_into("<I", b, 44, M4)
z += b + b"b\0"
write("t5_image.zone", z)


CONSTANT = struct.pack("<I12s4f", 0, b"colorTint", 1, 2, 3, 4)
STATE = struct.pack("<II", 0x1111, 0x2222)

m = bytearray(80)
struct.pack_into("<IBB", m, 0, M4, 0x40, 7)
struct.pack_into("<I", m, 16, 0x100000)
m[24:58] = bytes(range(34))
struct.pack_into("<5B", m, 58, 1, 1, 1, 5, 6)
struct.pack_into("<IIII", m, 64, 0, M4, M4, M4)
z = bytes(44) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 4, M4) + m + b"m\0"
z += struct.pack("<I3BBI", 0x11, 1, 2, 3, 2, 0) + CONSTANT + STATE
write("iw3_material.zone", z)

m = bytearray(120)
struct.pack_into("<QBB", m, 0, M8, 0x40, 7)
struct.pack_into("<I", m, 24, 0x100000)
m[32:80] = bytes(range(48))
struct.pack_into("<5B", m, 80, 1, 1, 1, 5, 6)
struct.pack_into("<QQQQ", m, 88, 0, M8, M8, M8)
body = struct.pack("<iIQiIQ", 0, 0, 0, 1, 0, M8) + struct.pack("<IIQ", 5, 0, M8) + m + b"m\0"
body += struct.pack("<I3BBQ", 0x11, 1, 2, 3, 2, 0) + CONSTANT + STATE
write("iw4_material.zone", struct.pack("<I", len(body)) + bytes(36) + body)

m = bytearray(192)
struct.pack_into("<IB", m, 0, M4, 0x40)
struct.pack_into("<B", m, 9, 7)
struct.pack_into("<I", m, 24, 0x100000)
m[40:170] = bytes(range(130))
struct.pack_into("<5B", m, 170, 1, 1, 1, 5, 6)
struct.pack_into("<IIII", m, 176, 0, M4, M4, M4)
z = bytes(36) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 6, M4) + m + b"m\0"
z += struct.pack("<I3BB4xI", 0x11, 1, 2, 3, 2, 0) + CONSTANT + STATE
write("t5_material.zone", z)

t = bytearray(148)
struct.pack_into("<IB", t, 0, M4, 3)
struct.pack_into("<I", t, 12, M4)
z = bytes(44) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 5, M4) + t + b"ts\0"
z += struct.pack("<I2xH", M4, 1) + struct.pack("<IIIBBBxI", 0, M4, 0, 1, 0, 0, M4)
z += struct.pack("<I4xIH2x", M4, M4, 1) + b"vs\0" + b"\x01\x02\x03\x04"
z += struct.pack("<H2xI", 1, M4) + bytes(16) + b"t0\0"
write("iw3_techset.zone", z)


def model(size, at):
    h = bytearray(size)
    struct.pack_into("<BBB", h, at["bones"], 1, 1, 0)
    struct.pack_into("<f", h, at["lod"], 5.0)
    struct.pack_into("<iI", h, at["coll"], -1, 0x10001)
    struct.pack_into("<f", h, at["radius"], 2.5)
    struct.pack_into("<B", h, at["flags"], 9)
    return h


h = model(220, {"bones": 4, "lod": 40, "coll": 156, "radius": 168, "flags": 208})
struct.pack_into("<I", h, 0, M4)
struct.pack_into("<I", h, 8, M4)
struct.pack_into("<3f3f", h, 172, -1, -2, -3, 1, 2, 3)
struct.pack_into("<H", h, 196, 1)
z = bytes(44) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 3, M4) + h + b"mdl\0" + struct.pack("<H", 0)
write("iw3_xmodel.zone", z)

h = model(252, {"bones": 4, "lod": 40, "coll": 176, "radius": 188, "flags": 228})
struct.pack_into("<I", h, 0, M4)
struct.pack_into("<I", h, 8, M4)
struct.pack_into("<3f3f", h, 192, -1, -2, -3, 1, 2, 3)
struct.pack_into("<H", h, 216, 1)
z = bytes(36) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 5, M4) + h + b"mdl\0" + struct.pack("<H", 0)
write("t5_xmodel.zone", z)

h = model(408, {"bones": 8, "lod": 96, "coll": 336, "radius": 352, "flags": 323})
struct.pack_into("<Q", h, 0, M8)
struct.pack_into("<Q", h, 40, M8)
struct.pack_into("<B", h, 321, 1)
struct.pack_into("<3f3f", h, 356, 0, 0, 0, 1, 2, 3)
body = struct.pack("<iIQiIQ", 0, 0, 0, 1, 0, M8) + struct.pack("<IIQ", 4, 0, M8) + h + b"mdl\0" + struct.pack("<H", 0)
write("iw4_xmodel.zone", struct.pack("<I", len(body)) + bytes(36) + body)

PLANE = struct.pack("<4fI", 0, 0, 1, 7, 0)

h = bytearray(284)
struct.pack_into("<IxxxxiI", h, 0, M4, 1, M4)
struct.pack_into("<IIHxxI", h, 132, 1, M4, 1, M4)
brush = bytearray(80)
struct.pack_into("<3fI3f", brush, 0, -4, -5, -6, 1, 4, 5, 6)
z = bytes(44) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 10, M4) + h + b"c\0"
z += PLANE + bytes(72) + brush
write("iw3_clipmap.zone", z)

h = bytearray(332)
struct.pack_into("<IxxxxiI", h, 0, M4, 1, M4)
struct.pack_into("<IIHxxI", h, 140, 1, M4, 1, M4)
brush = bytearray(96)
struct.pack_into("<3fI3f", brush, 0, -4, -5, -6, 1, 4, 5, 6)
z = bytes(36) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 11, M4) + h + b"c\0"
z += PLANE + bytes(72) + brush
write("t5_clipmap.zone", z)

h = bytearray(512)
struct.pack_into("<Q4xiQ", h, 0, M8, 1, M8)
struct.pack_into("<I4xQH6xQQQ", h, 256, 1, M8, 1, M8, M8, M8)
body = struct.pack("<iIQiIQ", 0, 0, 0, 1, 0, M8) + struct.pack("<IIQ", 15, 0, M8) + h + b"c\0"
body += PLANE + bytes(68) + bytes(48) + struct.pack("<6f", 0, 0, 0, 4, 5, 6) + struct.pack("<i", 1)
write("iw4_clipmap.zone", struct.pack("<I", len(body)) + bytes(36) + body)

# Per game, a world with one vertex, three indices and one surface, its header fields at
# each game's offsets; the arrays follow in reading order.
VERTEX = struct.pack("<3ff4B2f2fII", 1, 2, 3, 1, 9, 8, 7, 6, 0.5, 0.25, 0, 0, 0x7F7F7FFF, 0)
INDICES = struct.pack("<3H", 0, 0, 0)

h = bytearray(732)
struct.pack_into("<I", h, 0, M4)
struct.pack_into("<iI", h, 16, 3, M4)
struct.pack_into("<i", h, 24, 1)
struct.pack_into("<II", h, 48, 1, M4)
struct.pack_into("<II", h, 216, 2, 5)
struct.pack_into("<3f3f", h, 344, -1, -2, -3, 1, 2, 3)
struct.pack_into("<I", h, 660, M4)
surf = bytearray(48)
struct.pack_into("<iHHiIB3B6f", surf, 4, -2, 1, 1, 6, 0, 4, 1, 2, 3, -1, -1, -1, 1, 1, 1)
z = bytes(44) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 16, M4) + h + b"w\0"
z += INDICES + VERTEX + surf
write("iw3_gfxworld.zone", z)

h = bytearray(944)
struct.pack_into("<Q", h, 0, M8)
struct.pack_into("<I", h, 24, 1)
struct.pack_into("<II", h, 40, 2, 5)
struct.pack_into("<I4xQ", h, 200, 1, M8)
struct.pack_into("<I4xQ", h, 248, 3, M8)
struct.pack_into("<3f3f", h, 368, 10, 20, 30, 1, 2, 3)
struct.pack_into("<Q", h, 792, M8)
surf = bytearray(32)
struct.pack_into("<IIHHIQB3B", surf, 0, 0xAB, 7, 1, 1, 6, 0, 4, 1, 2, 3)
body = struct.pack("<iIQiIQ", 0, 0, 0, 1, 0, M8) + struct.pack("<IIQ", 21, 0, M8) + h + b"w\0"
body += VERTEX + INDICES + surf
write("iw4_gfxworld.zone", struct.pack("<I", len(body)) + bytes(36) + body)

h = bytearray(1084)
struct.pack_into("<I", h, 0, M4)
struct.pack_into("<i", h, 16, 1)
struct.pack_into("<II", h, 252, 2, 5)
struct.pack_into("<II", h, 500, 1, M4)
struct.pack_into("<iI", h, 528, 3, M4)
struct.pack_into("<3f3f", h, 600, -1, -2, -3, 1, 2, 3)
struct.pack_into("<I", h, 924, M4)
surf = bytearray(80)
struct.pack_into("<iHHi8xIB3B6f", surf, 28, -2, 1, 1, 6, 0, 4, 1, 2, 3, -1, -1, -1, 1, 1, 1)
z = bytes(36) + struct.pack("<iIiI", 0, 0, 1, M4) + struct.pack("<II", 17, M4) + h + b"w\0"
z += VERTEX + INDICES + surf
write("t5_gfxworld.zone", z)

# Per game, a weapon, an effect and a menu, each bringing a body inline.
# IW3: the weapon's string at 4, an effect at 332, a sound alias at 340 and one pair at
# 1908 (count at 1924); the effect's one material element with a 96-byte record, a
# string and an extension of two shorts; the menu's key handler and one item whose
# itemType 13 makes typeData a string.
w = bytearray(2168)
struct.pack_into("<II", w, 0, M4, M4)
struct.pack_into("<II", w, 332, M4, 0)
struct.pack_into("<I", w, 340, M4)
struct.pack_into("<I", w, 1908, M4)
struct.pack_into("<i", w, 1924, 1)
f = bytearray(32)
struct.pack_into("<I", f, 0, M4)
fx = bytearray(32)
struct.pack_into("<I", fx, 0, M4)
struct.pack_into("<iiiI", fx, 16, 1, 0, 0, M4)
e = bytearray(252)
struct.pack_into("<BBBBI4xI", e, 176, 4, 1, 0, 0, M4, M4)
struct.pack_into("<I", e, 216, M4)
struct.pack_into("<I", e, 244, M4)
ext = bytearray(28)
struct.pack_into("<iI", ext, 20, 2, M4)
mat = bytearray(80)
struct.pack_into("<I", mat, 0, M4)
m = bytearray(284)
struct.pack_into("<I", m, 0, M4)
struct.pack_into("<I", m, 164, 1)
struct.pack_into("<I", m, 208, M4)
struct.pack_into("<I", m, 280, M4)
item = bytearray(372)
struct.pack_into("<i", item, 180, 13)
struct.pack_into("<I", item, 300, M4)
z = bytes(44) + struct.pack("<iIiI", 0, 0, 3, M4) + struct.pack("<II", 23, M4) + struct.pack("<II", 25, M4)
z += struct.pack("<II", 21, M4)
z += w + b"w\0" + b"s4\0" + f + b"f\0" + struct.pack("<I", M4) + b"a\0" + bytes(8)
z += fx + b"fx\0" + e + bytes(96) + mat + b"mat\0" + b"s\0" + ext + bytes(4)
z += m + b"menu\0" + struct.pack("<III", 0, M4, 0) + b"k\0" + struct.pack("<I", M4) + item + b"td\0"
write("iw3_walkers.zone", z)

# IW4: the weapon's definition with a string, an effect, an alias and one pair at 1712
# (pairCountA 1), then the header's pair at 136; the effect's type-3 element with its
# material and walked 48-byte extension of one record; the menu's handler set with one
# string event and one item of itemType 13.
h = bytearray(160)
struct.pack_into("<QQ", h, 0, M8, M8)
struct.pack_into("<H", h, 132, 1)
struct.pack_into("<Q", h, 136, M8)
d = bytearray(2192)
struct.pack_into("<Q", d, 0, M8)
struct.pack_into("<Q", d, 112, M8)
struct.pack_into("<Q", d, 128, M8)
struct.pack_into("<Q", d, 1712, M8)
f = bytearray(40)
struct.pack_into("<Q", f, 0, M8)
fx = bytearray(40)
struct.pack_into("<Q", fx, 0, M8)
struct.pack_into("<iiiQ", fx, 20, 1, 0, 0, M8)
e = bytearray(288)
struct.pack_into("<BB", e, 176, 3, 1)
struct.pack_into("<Q", e, 200, M8)
struct.pack_into("<Q", e, 232, M8)
struct.pack_into("<Q", e, 272, M8)
ext = bytearray(48)
struct.pack_into("<iQ", ext, 20, 1, M8)
mat = bytearray(120)
struct.pack_into("<Q", mat, 0, M8)
m = bytearray(488)
struct.pack_into("<Q", m, 0, M8)
struct.pack_into("<Q", m, 224, M8)
struct.pack_into("<I", m, 188, 1)
struct.pack_into("<Q", m, 360, M8)
item = bytearray(488)
struct.pack_into("<I", item, 196, 13)
struct.pack_into("<Q", item, 392, M8)
body = struct.pack("<iIQiIQ", 0, 0, 0, 3, 0, M8)
body += struct.pack("<IIQ", 28, 0, M8) + struct.pack("<IIQ", 30, 0, M8) + struct.pack("<IIQ", 26, 0, M8)
body += h + b"w\0" + d + b"d\0" + f + b"f\0" + struct.pack("<Q", M8) + b"a\0" + bytes(8) + bytes(8)
body += fx + b"fx\0" + e + mat + b"mat\0" + b"s\0" + ext + bytes(20)
body += m + b"menu\0" + struct.pack("<IIQ", 1, 0, M8) + struct.pack("<Q", M8) + struct.pack("<QB7x", M8, 0) + b"e\0"
body += struct.pack("<Q", M8) + item + b"td\0"
write("iw4_walkers.zone", struct.pack("<I", len(body)) + bytes(36) + body)

# T5: the variant's definition with a string, an effect and one pair at 1820 (count at
# 1836), then the variant's string at 12; the effect's material element with its fourth
# string at 252, an empty extension and the string at 280; the menu's item of itemType
# 11: type record, focus def, a 4-byte record naming a string.
v = bytearray(228)
struct.pack_into("<III", v, 0, M4, 0, M4)
struct.pack_into("<I", v, 12, M4)
d = bytearray(2056)
struct.pack_into("<I", d, 0, M4)
struct.pack_into("<I", d, 116, M4)
struct.pack_into("<I", d, 1820, M4)
struct.pack_into("<I", d, 1836, 1)
f = bytearray(60)
struct.pack_into("<I", f, 0, M4)
fx = bytearray(60)
struct.pack_into("<I", fx, 0, M4)
struct.pack_into("<iiiI", fx, 16, 1, 0, 0, M4)
e = bytearray(292)
struct.pack_into("<BB", e, 184, 0, 1)
struct.pack_into("<I", e, 196, M4)
struct.pack_into("<I", e, 252, M4)
struct.pack_into("<I", e, 256, M4)
struct.pack_into("<I", e, 280, M4)
mat = bytearray(192)
struct.pack_into("<I", mat, 0, M4)
m = bytearray(400)
struct.pack_into("<I", m, 0, M4)
struct.pack_into("<i", m, 176, 1)
struct.pack_into("<I", m, 392, M4)
item = bytearray(272)
struct.pack_into("<i", item, 164, 11)
struct.pack_into("<I", item, 192, M4)
tr = bytearray(68)
struct.pack_into("<I", tr, 64, M4)
fd = bytearray(24)
struct.pack_into("<I", fd, 20, M4)
z = bytes(36) + struct.pack("<iIiI", 0, 0, 3, M4)
z += struct.pack("<II", 24, M4) + struct.pack("<II", 28, M4) + struct.pack("<II", 22, M4)
z += v + b"w\0" + d + b"d\0" + f + b"f\0" + bytes(8) + b"v\0"
z += fx + b"fx\0" + e + mat + b"mat\0" + b"s4\0" + bytes(28) + b"last\0"
z += m + b"menu\0" + struct.pack("<I", M4) + item + tr + fd + struct.pack("<I", M4) + b"str\0"
write("t5_walkers.zone", z)
