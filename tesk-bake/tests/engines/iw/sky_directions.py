# For a cube of face size n, which texel of the games' cube (z up) each texel of the
# level's cube (y up) shows: one line "face row col src_face src_row src_col" per output
# texel. Written from the direction table and the cube face rules with numpy alone.
import sys

import numpy as np

n = int(sys.argv[1])
centres = (np.arange(n) + 0.5) / n * 2 - 1
b, a = np.meshgrid(centres, centres, indexing="ij")  # b by row, a by column
one = np.ones_like(a)
table = [
    (one, a, -b),
    (-one, -a, -b),
    (a, -b, one),
    (a, b, -one),
    (a, -one, -b),
    (-a, one, -b),
]
for face, (x, y, z) in enumerate(table):
    d = np.stack([x, y, z], axis=-1)
    d = d / np.linalg.norm(d, axis=-1, keepdims=True)
    for r in range(n):
        for c in range(n):
            x, y, z = d[r, c]
            m = np.abs(d[r, c])
            if m[0] >= m[1] and m[0] >= m[2]:
                src, s, t = (0, -z / m[0], -y / m[0]) if x > 0 else (1, z / m[0], -y / m[0])
            elif m[1] >= m[2]:
                src, s, t = (2, x / m[1], z / m[1]) if y > 0 else (3, x / m[1], -z / m[1])
            else:
                src, s, t = (4, x / m[2], -y / m[2]) if z > 0 else (5, -x / m[2], -y / m[2])
            col = int(round(n * (s / 2 + 0.5) - 0.5))
            row = int(round(n * (t / 2 + 0.5) - 0.5))
            print(face, r, c, src, row, col)
