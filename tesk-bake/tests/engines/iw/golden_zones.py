"""Hand-built zones, laid out field by field with struct and independent of the C++
layout records: IW3 (script string, raw file, map entities), IW4 (compressed raw file,
string table) and T5 (string table with its cell index, map entities)."""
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
