"""An independent reading of level and blob-store headers for the report tests.

level PATH: the header values and one line per section table entry.
krin PATH: the header values, the sums over the index and the five largest blobs.
"""
import struct
import sys


def level(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version = data[0:4], struct.unpack_from("<I", data, 8)[0]
    identity, table, count, _, offset = struct.unpack_from("<QQIIQ", data, 16)
    assert magic == b"TESK"
    print(f"level {version} {identity:016x} {table:016x} {count} {len(data)}")
    for i in range(count):
        at = offset + 64 * i
        tag = data[at:at + 16].split(b"\0", 1)[0].decode()
        ver, flags, _, off, stored, raw = struct.unpack_from("<HHIQQQ", data, at + 16)
        digest = data[at + 48:at + 64].hex()
        print(f"section {tag} {ver} {flags & 1} {stored} {raw} {digest}")


def krin(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[0:8] == b"KRIN\0\0\0\0"
    version, flags, content, digest, count, _, index, floor, stamp = struct.unpack_from("<IIQQIIQQQ", data, 8)
    entries = []
    base = index + 1024
    for i in range(count):
        at = base + 64 * i
        key = data[at:at + 16].hex()
        kind, _, added, off, stored, raw = struct.unpack_from("<HHIQQQ", data, at + 16)
        w, h = struct.unpack_from("<II", data, at + 48)
        entries.append((key, kind, added, stored, raw, w, h))
    packed = sum(e[3] for e in entries)
    raw = sum(e[4] for e in entries)
    print(f"krin {version} {flags & 1} {content:016x} {count} {packed} {raw} {len(data)} {index} {floor} {stamp:016x}")
    for e in sorted(entries, key=lambda e: -e[4])[:5]:
        print(f"largest {e[0]} {e[5]}x{e[6]} {e[4]}")


{"level": level, "krin": krin}[sys.argv[1]](sys.argv[2])
