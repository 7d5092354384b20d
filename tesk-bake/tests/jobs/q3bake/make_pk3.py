# Fixture archives and Pillow's view of archive images for the Quake 3 bake tests.
#
#   make_pk3.py fixture STAGE OUT   adds the fixture's TGA textures and sky faces to the
#                                   files already in STAGE, then zips STAGE (deflate) as OUT
#   make_pk3.py decode ARCHIVE OUT NAME...
#                                   per NAME, read from ARCHIVE with zipfile and decoded
#                                   by Pillow: u32 ok, then u32 width, u32 height, RGBA
import io
import os
import struct
import sys
import zipfile

from PIL import Image


def tga(path, size, paint):
    im = Image.new("RGBA", size)
    px = im.load()
    for y in range(size[1]):
        for x in range(size[0]):
            px[x, y] = paint(x, y)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    im.save(path, format="TGA")


def fixture(stage, out):
    t = os.path.join(stage, "textures", "fix")
    tga(os.path.join(t, "floor.tga"), (64, 64), lambda x, y: (200, 60, 40, 255) if (x // 8 + y // 8) % 2 else (40, 60, 200, 255))
    tga(os.path.join(t, "wall.tga"), (32, 64), lambda x, y: (x * 8, y * 4, 128, 255))
    tga(os.path.join(t, "lava.tga"), (32, 32), lambda x, y: (255, (x * 8) % 256, 0, 255))
    tga(os.path.join(t, "water.tga"), (32, 32), lambda x, y: (0, 80, (y * 8) % 256, 160))
    tga(os.path.join(t, "grate.tga"), (32, 32), lambda x, y: (90, 90, 90, 0 if (x % 8 < 4) else 255))
    tga(os.path.join(t, "glow.tga"), (16, 16), lambda x, y: (255, 255, 200, 255))
    tga(os.path.join(t, "a1.tga"), (16, 16), lambda x, y: (255, 0, 0, 255))
    tga(os.path.join(t, "a2.tga"), (16, 16), lambda x, y: (0, 255, 0, 255))
    faces = {"ft": (200, 40, 40), "bk": (40, 200, 40), "up": (160, 160, 230),
             "dn": (40, 40, 40), "rt": (230, 200, 40), "lf": (40, 200, 200)}
    for suffix, c in faces.items():
        tga(os.path.join(stage, "env", "fixsky_" + suffix + ".tga"), (32, 32),
            lambda x, y, c=c: (c[0], c[1], (c[2] + x) % 256, 255))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for root, _, names in os.walk(stage):
            for n in sorted(names):
                full = os.path.join(root, n)
                z.write(full, os.path.relpath(full, stage).replace(os.sep, "/"))


def decode(archive, out, names):
    res = bytearray()
    with zipfile.ZipFile(archive) as z:
        lower = {i.filename.lower(): i.filename for i in z.infolist()}
        for n in names:
            try:
                im = Image.open(io.BytesIO(z.read(lower[n.lower()])))
                im.load()
                im = im.convert("RGBA")
            except Exception:
                res += struct.pack("<I", 0)
                continue
            res += struct.pack("<III", 1, im.width, im.height) + im.tobytes()
    open(out, "wb").write(res)


if __name__ == "__main__":
    if sys.argv[1] == "fixture":
        fixture(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit("unknown mode " + sys.argv[1])
