#!/usr/bin/python3
# Block decoding on one thread: Debian's Pillow against ours on the same DDS files, in
# one run. Writes random-block DDS files of each format (2048x2048 unless a side is
# given), decodes each through Pillow (best of three) and through `bench_bc --dds`, and
# prints megapixels per second and the ratio ours / Pillow (the goal is 2.0 or more).
# Pillow decodes from the DDS file when its DDS reader takes the format, else from the
# same blocks through its "bcn" decoder.
# Usage: bench/bc_pillow.py BUILD/bench/bench_bc [SIDE]
import io
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image

# name, Pillow "bcn" number, mode, fourCC, DXGI format (DX10) or None, bytes per block
FORMATS = [
    ("Bc1", 1, "RGBA", b"DXT1", None, 8),
    ("Bc2", 2, "RGBA", b"DXT3", None, 16),
    ("Bc3", 3, "RGBA", b"DXT5", None, 16),
    ("Bc4", 4, "L", b"ATI1", None, 8),
    ("Bc5", 5, "RGB", b"ATI2", None, 16),
    ("Bc6h", 6, "RGB", b"DX10", 95, 16),
    ("Bc7", 7, "RGBA", b"DX10", 98, 16),
]


def blocks(name, side, per_block, seed):
    rng = random.Random(seed)
    n = (side // 4) * (side // 4)
    data = bytearray(rng.getrandbits(8 * n * per_block).to_bytes(n * per_block, "little"))
    if name == "Bc7":  # spread over all eight modes
        for i in range(n):
            mode = i % 8
            b = data[i * 16]
            data[i * 16] = (b & ~((2 << mode) - 1) & 0xFF) | (1 << mode)
    return bytes(data)


def dds(side, fourcc, dxgi, data):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000  # caps, height, width, pixel format, linear size
    head = struct.pack("<4sIIIIIII", b"DDS ", 124, flags, side, side, len(data), 0, 1)
    head += b"\0" * 44
    head += struct.pack("<II4sIIIII", 32, 0x4, fourcc, 0, 0, 0, 0, 0)
    head += struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    if dxgi is not None:
        head += struct.pack("<IIIII", dxgi, 3, 0, 1, 0)
    return head + data


def best_of(n, f):
    best = float("inf")
    for _ in range(n):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: bc_pillow.py BENCH_BC [SIDE]")
    tool = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    mpix = side * side / 1e6
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for k, (name, n, mode, fourcc, dxgi, per) in enumerate(FORMATS):
            data = blocks(name, side, per, k + 1)
            path = os.path.join(tmp, f"{name}.dds")
            with open(path, "wb") as f:
                f.write(dds(side, fourcc, dxgi, data))
            raw = open(path, "rb").read()
            via = "dds"
            try:
                Image.open(io.BytesIO(raw)).load()
                decode = lambda: Image.open(io.BytesIO(raw)).load()
            except Exception:
                via = "bcn"
                args = (n, "BC6HU") if n == 6 else (n,)
                try:
                    Image.frombytes(mode, (side, side), data, "bcn", args)
                except Exception:
                    rows.append((name, None, via))
                    files.append(path)
                    continue
                decode = lambda: Image.frombytes(mode, (side, side), data, "bcn", args)
            rows.append((name, mpix / best_of(3, decode), via))
            files.append(path)
        out = subprocess.run([tool, "--dds"] + files, check=True, capture_output=True, text=True).stdout
        ours = {json.loads(line)["format"]: json.loads(line) for line in out.splitlines() if line.strip()}
    print(f"{side}x{side} random blocks, one thread, best of three, megapixels per second")
    print(f"{'format':8}{'pillow':>10}{'ours':>10}{'ours_warm':>11}{'ratio':>8}  goal 2.0")
    for name, pil, via in rows:
        o = ours[name]
        if pil is None:
            print(f"{name:8}{'-':>10}{o['mpix_fresh']:>10.1f}{o['mpix_warm']:>11.1f}{'-':>8}  (Pillow does not decode it)")
            continue
        ratio = o["mpix_fresh"] / pil
        print(f"{name:8}{pil:>10.1f}{o['mpix_fresh']:>10.1f}{o['mpix_warm']:>11.1f}{ratio:>8.2f}  "
              f"{'ok' if ratio >= 2.0 else 'MISS'} (Pillow via {via})")


main()
