#!/usr/bin/python3
"""Reference IW lightmap page decoding, tile baking and model vertex colours, in float64.

usage: lighting_oracle.py IN OUT

IN is a mode word and whitespace-separated numbers:
  iw W H2 BYTES...           A8R8G8B8 colour image bytes (blue, green, red, alpha)
  t5 W H S... C...           G16R16 pairs (W*H*2 values), R5G6B5 values (W*2H)
  bake T5 PW PH P... S... SW SH SHADOW... W H SUN... LIT... R G B N
                             page texels (PW*PH*4 each), shadow bytes, frames (W*H*3 sun,
                             W*H sunlit), sun colour, overbright shift
  vertex N (A3 S3 NRM3 D3 COLOUR SRGB SCALE)*N
OUT gets numbers, one a line:
  iw, t5: primary texels, secondary texels (4 floats each), then the mean (3)
  bake: per texel 3 colours, 9 direction values 127 v (before rounding), 255 s
  vertex: per vertex 255 v for red, green, blue (before rounding)
"""
import sys

import numpy as np


def flat_factor(t5, a, b):
    if t5:
        return np.minimum(1.0, (2.0 ** -(a[..., 3] ** 2 + b[..., 3] ** 2 + 0.5) * 0.6 + 0.4) * 0.82426405 * 1.5)
    dx, dy = direction(False, a, b)
    with np.errstate(divide="ignore", invalid="ignore"):
        k = 1.0 / np.sqrt(dx * dx + dy * dy + 1.0)
    return np.where(np.isfinite(k) & (k > 0), k, 1.0)


def direction(t5, a, b):
    if t5:
        return a[..., 3], b[..., 3]
    return a[..., 3] * 4.08 - 2.08, b[..., 3] * 4.06452 - 2.06452


def mean(t5, p, s):
    keep = (p[:, :3].sum(1) + s[:, :3].sum(1)) >= 0.02
    if not keep.any():
        return np.array([0.3, 0.3, 0.3])
    k = flat_factor(t5, p, s)
    light = p[:, :3] + s[:, :3] * k[:, None]
    return light[keep].mean(0)


def decode_iw(w, h2, raw):
    t = np.array(raw, float).reshape(h2, w, 4)
    t = t[:, :, [2, 1, 0, 3]] / 255.0
    h = h2 // 2
    return t[:h].reshape(-1, 4), t[h:].reshape(-1, 4)


def decode_t5(w, h, pairs, colours):
    s = np.array(pairs, float).reshape(h * w, 2)
    c = np.array(colours, np.int64).reshape(2 * h * w)
    out = []
    for half, l in ((c[: h * w], s[:, 0]), (c[h * w:], s[:, 1])):
        l = l / 65535.0 * 31.875 * 0.0625
        r = (half >> 11) / 31.0
        g = ((half >> 5) & 63) / 63.0
        b = (half & 31) / 31.0
        out.append(np.stack([4 * r * l, 2 * (1 - r - b) * l, 4 * b * l, 4 * g - 2], 1))
    return out


def bilinear(grid, w, h, u, v):
    """grid: h*w rows of channels; clamp-to-edge bilinear at (u, v)."""
    x = u * w - 0.5
    y = v * h - 0.5
    x0 = np.floor(x)
    y0 = np.floor(y)
    fx = x - x0
    fy = y - y0
    xi = [int(np.clip(x0, 0, w - 1)), int(np.clip(x0 + 1, 0, w - 1))]
    yi = [int(np.clip(y0, 0, h - 1)), int(np.clip(y0 + 1, 0, h - 1))]
    g = grid.reshape(h, w, -1)
    return (g[yi[0], xi[0]] * (1 - fx) * (1 - fy) + g[yi[0], xi[1]] * fx * (1 - fy) + g[yi[1], xi[0]] * (1 - fx) * fy
            + g[yi[1], xi[1]] * fx * fy)


def srgb_to_linear(e):
    return e / 12.92 if e <= 0.04045 else ((e + 0.055) / 1.055) ** 2.4


def bake(nums):
    it = iter(nums)
    take = lambda n: np.array([next(it) for _ in range(n)], float)
    t5 = bool(next(it))
    pw, ph = int(next(it)), int(next(it))
    p = take(pw * ph * 4).reshape(-1, 4)
    s = take(pw * ph * 4).reshape(-1, 4)
    sw, sh = int(next(it)), int(next(it))
    shadow = take(sw * sh) / 255.0
    w, h = int(next(it)), int(next(it))
    sun = take(w * h * 3).reshape(-1, 3)
    lit = take(w * h)
    colour = take(3)
    scale = 2.0 ** min(int(next(it)), 8)
    out = []
    for y in range(h):
        for x in range(w):
            i = y * w + x
            u, v = (x + 0.5) / w, (y + 0.5) / h
            a = bilinear(p, pw, ph, u, v)
            b = bilinear(s, pw, ph, u, v)
            sv = float(bilinear(shadow, sw, sh, u, v)[0])
            dx, dy = direction(t5, a, b)
            n = 1.0 / np.sqrt(dx * dx + dy * dy + 1.0)
            dn = np.array([dx * n, dy * n])
            g = float(flat_factor(t5, a, b)) / max(n, 0.25)
            light = sun[i] * sv if sun[i][2] > 0 and lit[i] == 1 else np.zeros(3)
            cols, dirs = [], []
            for c in range(3):
                sc, ac, bc = colour[c], a[c], b[c]
                cc = light[2] * sc + n * bc * g
                d = max(cc, 0.0) + ac
                e = max(d, 0.0)
                if not t5:
                    e = srgb_to_linear(e)
                factor = e * scale / d if d > 1e-6 else 0.0
                f = light[:2] * sc + bc * g * dn
                total = ac + np.sqrt(f[0] ** 2 + f[1] ** 2 + cc ** 2)
                cols.append(total * factor)
                if total > 1e-6:
                    dirs += [127 * float(np.clip(q / total, -1, 1)) for q in (f[0], f[1], cc)]
                else:
                    dirs += [0.0, 0.0, 0.0]
            out += cols + dirs + [255 * sv]
    return out


def vertex(nums):
    n = int(nums[0])
    out = []
    for k in range(n):
        r = nums[1 + 15 * k: 16 + 15 * k]
        amb, sun, nrm, sdir = (np.array(r[3 * j: 3 * j + 3]) for j in range(4))
        colour, srgb, scale = int(r[12]), bool(r[13]), r[14]
        d = max(float(nrm @ sdir), 0.0) * scale
        for c in range(3):
            v = min(max(((colour >> (8 * c)) & 255) / 255.0 * (sun[c] * d + amb[c]), 0.0), 1.0)
            if srgb:
                v = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
            out.append(255 * v)
    return out


def main():
    words = open(sys.argv[1]).read().split()
    mode, nums = words[0], [float(x) for x in words[1:]]
    if mode == "iw":
        w, h2 = int(nums[0]), int(nums[1])
        p, s = decode_iw(w, h2, nums[2:])
        out = list(p.ravel()) + list(s.ravel()) + list(mean(False, p, s))
    elif mode == "t5":
        w, h = int(nums[0]), int(nums[1])
        pairs = nums[2: 2 + w * h * 2]
        p, s = decode_t5(w, h, pairs, nums[2 + w * h * 2:])
        out = list(p.ravel()) + list(s.ravel()) + list(mean(True, p, s))
    elif mode == "bake":
        out = bake(nums)
    elif mode == "vertex":
        out = vertex(nums)
    else:
        sys.exit("unknown mode " + mode)
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(repr(float(x)) for x in out) + "\n")


if __name__ == "__main__":
    main()
