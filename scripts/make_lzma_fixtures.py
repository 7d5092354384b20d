#!/usr/bin/python3
"""Writes the LZMA decoder's test streams, made by independent producers.

Python's lzma module makes .lzma files and raw LZMA1 streams (prefixed with their five
property bytes); `xz --format=lzma` makes .lzma files. All encode payload.bin. Also
writes Source-style lumps as seeds of the lump fuzz target.
Run from the repository root: /usr/bin/python3 scripts/make_lzma_fixtures.py
"""
import lzma
import os
import random
import struct
import subprocess

OUT = "tesk-bake/tests/data/lzma"
SEEDS = "fuzz/corpus/fuzz_lzma_lump"

def payload():
    rnd = random.Random(17)
    words = [b"brush", b"origin", b"classname", b"light", b"\x00\x01\x02", b"worldspawn", b"{", b"}"]
    parts = []
    for _ in range(2000):
        parts.append(rnd.choice(words))
        parts.append(bytes([rnd.randrange(256) for _ in range(rnd.randrange(4))]))
    return b"".join(parts)

def props(lc, lp, pb, dict_size):
    return bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dict_size)

SETTINGS = [(3, 0, 2, 1 << 16), (0, 2, 0, 1 << 20), (4, 0, 4, 4096), (1, 3, 1, 3 << 15)]

def main():
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(SEEDS, exist_ok=True)
    data = payload()
    with open(f"{OUT}/payload.bin", "wb") as f:
        f.write(data)
    for lc, lp, pb, d in SETTINGS:
        tag = f"lc{lc}lp{lp}pb{pb}d{d}"
        filt = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": d}]
        alone = lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filt)
        with open(f"{OUT}/python-{tag}.lzma", "wb") as f:
            f.write(alone)
        raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filt)
        with open(f"{OUT}/python-{tag}.raw", "wb") as f:
            f.write(props(lc, lp, pb, d) + raw)
        xz = subprocess.run(["xz", "--format=lzma", f"--lzma1=lc={lc},lp={lp},pb={pb},dict={d}", "-c"],
                            input=data, check=True, capture_output=True).stdout
        with open(f"{OUT}/xz-{tag}.lzma", "wb") as f:
            f.write(xz)
    # Lumps: small payloads so the fuzzer's seeds stay small.
    for i, (lc, lp, pb, d) in enumerate(SETTINGS):
        small = data[: 200 + 300 * i]
        filt = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": d}]
        raw = lzma.compress(small, format=lzma.FORMAT_RAW, filters=filt)
        lump = b"LZMA" + struct.pack("<II", len(small), len(raw)) + props(lc, lp, pb, d) + raw
        with open(f"{SEEDS}/lump{i}", "wb") as f:
            f.write(lump)
    with open(f"{SEEDS}/plain", "wb") as f:
        f.write(b"VBSP\x14\x00\x00\x00")
    with open(f"{SEEDS}/short_header", "wb") as f:
        f.write(b"LZMA" + b"\x00" * 12)

if __name__ == "__main__":
    main()
