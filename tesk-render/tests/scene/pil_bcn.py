"""Pillow's block decoder as an oracle: pil_bcn.py N WIDTH HEIGHT IN OUT decodes the
BC<N> blocks in IN (N = 1, 3 or 7) and writes WIDTH x HEIGHT RGBA bytes to OUT."""
import sys

from PIL import Image

n, w, h = (int(a) for a in sys.argv[1:4])
with open(sys.argv[4], "rb") as f:
    data = f.read()
im = Image.frombytes("RGBA", (w, h), data, "bcn", n)
with open(sys.argv[5], "wb") as f:
    f.write(im.tobytes())
