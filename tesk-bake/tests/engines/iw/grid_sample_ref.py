#!/usr/bin/python3
"""Reference light-grid sampler written from the grid's description alone, over numpy.

Reads a JSON job (grid bytes as hex, axes, mins, game flag, scale, sun index, points) from
the file named by argv[1] and prints one line per point: "none", or the primary light,
the sun visibility and the 56 colours (168 numbers), space-separated.
"""
import json
import sys

import numpy as np


def u16(b, at):
    return int(b[at]) | int(b[at + 1]) << 8


def u32(b, at):
    return u16(b, at) | u16(b, at + 2) << 16


def column(job, g):
    ra, ca = job["row_axis"], job["col_axis"]
    table, rows = job["table"], job["rows"]
    r = g[ra] - job["mins"][ra]
    if r < 0 or 2 * r + 2 > len(table):
        return None
    v = u16(table, 2 * r)
    if v == 0xFFFF or 4 * v + 12 > len(rows):
        return None
    h = 4 * v
    first, count, zs, e = u16(rows, h), u16(rows, h + 2), u16(rows, h + 4), u32(rows, h + 8)
    c = g[ca] - first
    if not 0 <= c < count:
        return None
    at, f = h + 12, 0
    while True:
        if at + 2 > len(rows):
            return None
        n, pts = rows[at], rows[at + 1]
        if n == 0:
            return None
        if pts == 0:
            f += n
            at += 2
            if c < f:
                return None
            continue
        if at + 3 > len(rows):
            return None
        if c < f + n:
            first_entry, z = e + pts * (c - f), zs + rows[at + 2]
            if first_entry > 0xFFFFFFFF or z > 0xFFFF:
                return None
            return first_entry, z, pts
        e += pts * n
        f += n
        at += 3
        if e > 0xFFFFFFFF:
            return None


def colours(job, set_at):
    raw = np.frombuffer(job["sets"], dtype=np.uint8)[set_at:set_at + 168].reshape(56, 3).astype(np.float64)
    if not job["t5"]:
        return raw * 2.0 / 255.0
    v = raw[:, 0] + raw[:, 1] * 256 + raw[:, 2] * 65536
    v = v.astype(np.int64)
    b = (v & 63) / 63.0
    r = ((v >> 6) & 63) / 63.0
    lum = ((v >> 12) / 4095.0) ** 2 * 31.875 * job["scale"]
    return np.stack([4 * r * lum, 2 * (1 - r - b) * lum, 4 * b * lum], axis=1)


def sample(job, p):
    f32 = np.float32
    q = [f32(p[0]) / f32(32), f32(p[1]) / f32(32), f32(p[2]) / f32(64)]
    i0 = [np.floor(x) for x in q]
    frac = [min(max(q[a] - i0[a], f32(0)), f32(1)) for a in range(3)]
    base = [int(i0[0]) + 4096, int(i0[1]) + 4096, int(i0[2]) + 2048]
    up = 3 - job["row_axis"] - job["col_axis"]
    acc, total, sun, best, primary = np.zeros((56, 3)), 0.0, 0.0, None, 0
    entries = job["entries"]
    for corner in range(8):
        bits = [(corner >> a) & 1 for a in range(3)]
        w = f32(1)
        for a in range(3):
            w = w * (frac[a] if bits[a] else f32(1) - frac[a])
        if w <= f32(1e-6):
            continue
        g = [base[a] + bits[a] for a in range(3)]
        col = column(job, g)
        if col is None:
            continue
        first_entry, zs, count = col
        index = min(max(g[up] - zs, 0), count - 1)
        entry = first_entry + index
        if 4 * entry + 4 > len(entries):
            continue
        s = u16(entries, 4 * entry)
        if 168 * s + 168 > len(job["sets"]):
            continue
        light = entries[4 * entry + 2]
        acc += colours(job, 168 * s) * float(w)
        total += float(w)
        if light == job["sun"] or light == 255:
            sun += float(w)
        if best is None or w > best:
            best, primary = w, light
    if best is None or total <= 0:
        return None
    return primary, min(max(sun / total, 0.0), 1.0), acc / total


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    for key in ("table", "rows", "entries", "sets"):
        job[key] = bytes.fromhex(job[key])
    out = []
    for p in job["points"]:
        s = sample(job, p)
        if s is None:
            out.append("none")
        else:
            primary, sun, cols = s
            out.append(" ".join([str(primary), repr(sun)] + [repr(float(x)) for x in cols.reshape(-1)]))
    print("\n".join(out))


if __name__ == "__main__":
    main()
