# Independent reading of a baked-light file's grid: struct's half floats, then the
# general spherical-harmonic expression at the six unit directions, clamped at 0, with
# the z layers reversed. No dilation: every cell of the input must hold light.
# Usage: light_reference.py FILE; prints one line per (face, cell, channel) value.
import struct
import sys

data = open(sys.argv[1], "rb").read()
nx, ny, nz = struct.unpack_from("<III", data, 8)
n = nx * ny * nz


def half(j, k, c):
    v = struct.unpack_from("<e", data, 60 + (j * n + k) * 8 + c * 2)[0]
    return 0.0 if v != v or v in (float("inf"), float("-inf")) else v


dirs = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
faces = [[None] * n for _ in range(6)]
for z in range(nz):
    for y in range(ny):
        for x in range(nx):
            k = x + nx * (y + ny * z)
            d = x + nx * (y + ny * (nz - 1 - z))
            v = [half(j, k, c) for j in range(7) for c in range(4)]
            assert v[27] > 0.5
            for f, (dx, dy, dz) in enumerate(dirs):
                rgb = []
                for ch in range(3):
                    L = v[4 * ch : 4 * ch + 4]
                    Q = v[12 + 4 * ch : 16 + 4 * ch]
                    K = v[24 + ch]
                    e = (L[0] * dx + L[1] * dy - L[2] * dz + L[3] + Q[0] * dx * dy - Q[1] * dy * dz
                         + Q[2] * dz * dz - Q[3] * dz * dx + K * (dx * dx - dy * dy))
                    rgb.append(max(e, 0.0))
                faces[f][d] = rgb
for f in range(6):
    for d in range(n):
        for value in faces[f][d]:
            print(repr(value))
