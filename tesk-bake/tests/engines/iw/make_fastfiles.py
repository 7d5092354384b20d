"""Writes fastfiles with Python's zlib, independent of the C++ writers: IW3 and T5 files
at several levels and window sizes, truncated and corrupt streams, and signed IW4 files
whose stream runs sit between random 8192-byte blocks. Each NAME.ff has its zone in
NAME.zone (absent when the file must be refused)."""
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
rng = random.Random(79)


def zone_bytes(n):
    # Compressible but not trivial: runs of a few letters between random bytes.
    return bytes(b if i % 3 else 97 + b % 4 for i, b in enumerate(rng.randbytes(n)))


def put(name, ff, zone):
    with open(os.path.join(out, name + ".ff"), "wb") as f:
        f.write(ff)
    if zone is not None:
        with open(os.path.join(out, name + ".zone"), "wb") as f:
            f.write(zone)


def stream(data, level=6, wbits=15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()


for level in (0, 1, 6, 9):
    for wbits in (9, 12, 15):
        z = zone_bytes(5000 + level * 100 + wbits)
        put(f"iw3_l{level}_w{wbits}", b"IWffu100" + struct.pack("<I", 5) + stream(z, level, wbits), z)
z = zone_bytes(3000)
put("t5_plain", b"IWffu100" + struct.pack("<I", 473) + stream(z) + b"trailing bytes", z)
s = stream(zone_bytes(20000), 1)
put("iw3_truncated", b"IWffu100" + struct.pack("<I", 5) + s[: len(s) // 2], None)
bad = bytearray(stream(zone_bytes(2000)))
bad[len(bad) // 2] ^= 0xFF
bad[len(bad) // 2 + 1] ^= 0x55
put("iw3_corrupt", b"IWffu100" + struct.pack("<I", 5) + bytes(bad), None)

# Signed IW4: a zone large enough for several groups, stored (level 0) so the stream
# spans more than one run.
for name, n, level in (("iw4_signed_small", 9000, 6), ("iw4_signed_groups", 5_000_000, 0)):
    z = bytes(40) + rng.randbytes(n)
    z = struct.pack("<I", n) + z[4:]
    s = stream(z, level)
    ff = bytearray(b"IWff0100" + struct.pack("<I", 276) + rng.randbytes(8213 - 12))
    at = 0
    while at < len(s):
        ff += rng.randbytes(8192)
        ff += s[at:at + 256 * 8192]
        at += 256 * 8192
    put(name, bytes(ff), z)
z = struct.pack("<I", 100) + bytes(136)
put("iw4_unsigned", b"IWffu100" + struct.pack("<I", 276) + bytes(9) + stream(z), z)
