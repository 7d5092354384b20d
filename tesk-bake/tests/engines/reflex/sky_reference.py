# The gradient sky evaluated independently in double precision, default colours.
# Usage: sky_reference.py N TIME ANGLE SHARPNESS SIZE; prints the six faces' values,
# face by face, row by row, one number per line.
import math
import sys

n = int(sys.argv[1])
time, angle, sharp, size = (float(a) for a in sys.argv[2:6])
top, horizon, bottom = (0.2, 0.36, 0.62), (0.62, 0.7, 0.8), (0.18, 0.17, 0.16)
sun_colour = (1.0, 0.95, 0.85)

e = math.sin((time - 6) * math.pi / 12) * 90
sun = None
if e > 1:
    el, az = math.radians(e), math.radians(angle)
    s = (math.sin(az) * math.cos(el), math.sin(el), -math.cos(az) * math.cos(el))
    ln = math.sqrt(sum(x * x for x in s))
    sun = tuple(x / ln for x in s)
k = max(sharp * 0.125, 0.25) * 48
f = min(max(size * 0.125, 0.25), 2)

faces = [
    lambda u, v: (1, -v, -u), lambda u, v: (-1, -v, u), lambda u, v: (u, 1, v),
    lambda u, v: (u, -1, -v), lambda u, v: (u, -v, 1), lambda u, v: (-u, -v, -1),
]
for face in faces:
    for r in range(n):
        for c in range(n):
            u = (c + 0.5) / n * 2 - 1
            v = (r + 0.5) / n * 2 - 1
            d = face(u, v)
            ln = math.sqrt(sum(x * x for x in d))
            d = tuple(x / ln for x in d)
            g = math.sqrt(abs(d[1]))
            end = top if d[1] >= 0 else bottom
            col = [horizon[i] + (end[i] - horizon[i]) * g for i in range(3)]
            if sun:
                w = max(sum(a * b for a, b in zip(d, sun)), 0.0) ** k * 0.35 * f
                col = [col[i] + w * sun_colour[i] for i in range(3)]
            for x in col:
                print(repr(x))
