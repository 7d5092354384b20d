#!/usr/bin/python3
"""Writes the seed levels of fuzz_level (run: /usr/bin/python3 fuzz/level.seeds.py) into corpus/level/ (needs the zstd and b3sum tools)."""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "level")
MAGIC = b"TESK\0\0\0\0"


def blake3(data):
    return bytes.fromhex(subprocess.run(["b3sum", "--no-names", "-"], input=data, capture_output=True,
                                        check=True).stdout.split()[0].decode())


def zstd(data):
    return subprocess.run(["zstd", "-3", "-c", "-q", "--no-check"], input=data, capture_output=True,
                          check=True).stdout


def payload(chunks):
    """chunks: list of (raw bytes, compress?)"""
    data, index = b"", b""
    for raw, squeeze in chunks:
        stored = zstd(raw) if squeeze else raw
        data += stored
        index += struct.pack("<IIB3x", len(stored), len(raw), 1 if squeeze else 0)
    return data + index + struct.pack("<I", len(chunks))


def level(sections):
    """sections: list of (tag, version, flags, [(raw, compress?)])"""
    n = len(sections)
    floor = (128 * n + 1088) // 4096 * 4096 + 4096
    entries, blobs, at, ident = [], b"", floor, []
    for tag, version, flags, chunks in sections:
        stored = payload(chunks)
        raw = sum(len(c) for c, _ in chunks)
        digest = blake3(stored)[:16]
        t = tag.encode().ljust(16, b"\0")
        entries.append(t + struct.pack("<HHIQQQ", version, flags, 0, at, len(stored), raw) + digest)
        if flags & 1:
            ident.append(t + struct.pack("<H6xQ", version, raw) + digest)
        blobs += stored
        at += len(stored)
    region = b"".join(entries).ljust(floor - 64, b"\0")
    table_digest = blake3(MAGIC + struct.pack("<II", 0, n) + region)[:8]
    identity = blake3(MAGIC + struct.pack("<II", 0, len(ident)) + b"".join(sorted(ident)))[:8]
    head = MAGIC + struct.pack("<I4x", 0) + identity + table_digest + struct.pack("<I4xQQ8x", n, 64, floor)
    return head + region + blobs


def main():
    os.makedirs(OUT, exist_ok=True)
    text = b"".join(b"spawn %d at %d 0 24\n" % (i, i * 64) for i in range(40))
    seeds = {
        "empty.tesk": level([]),
        "small.tesk": level([
            ("meta", 0, 1, [(b"name=sample", False)]),
            ("sim", 8, 1, [(text, True)]),
            ("geometry", 3, 1, [(bytes(range(200)), False), (text[:300], True)]),
            ("tesk.shots", 0, 0, [(b"jpeg", False)]),
            ("tesk.assets", 0, 0, []),
        ]),
        "future.tesk": level([
            ("sim", 9, 1, [(b"s" * 100, True)]),
            ("lighting", 3, 1, [(b"l", False)]),
        ]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
