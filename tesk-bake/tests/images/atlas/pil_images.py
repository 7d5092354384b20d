# Pillow as an independent image decoder for the texture tests.
#
#   pil_images.py files IN OUT   IN holds records (u32 name length, name, u32 size,
#                                bytes); OUT gets per record u32 ok, then for a decoded
#                                image u32 width, u32 height and its RGBA bytes.
#   pil_images.py pk3 ARCHIVE... writes to stdout, for every image entry of the
#                                archives that Pillow opens: u32 name length, name,
#                                u32 size, the entry's bytes, u32 width, u32 height, RGBA.
#   pil_images.py jpeg FILE      prints the quantisation tables (natural order), one per
#                                line, then "sampling N" and the component layers.
import io
import struct
import sys
import zipfile

from PIL import Image, JpegImagePlugin


def rgba(data):
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.convert("RGBA")


def files(src, dst):
    data = open(src, "rb").read()
    out = bytearray()
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        pos += 4 + n
        (size,) = struct.unpack_from("<I", data, pos)
        pos += 4
        blob = data[pos : pos + size]
        pos += size
        try:
            im = rgba(blob)
        except Exception:
            out += struct.pack("<I", 0)
            continue
        out += struct.pack("<III", 1, im.width, im.height) + im.tobytes()
    open(dst, "wb").write(out)


def pk3(paths):
    w = sys.stdout.buffer
    for path in paths:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                name = info.filename.lower()
                if not name.endswith((".png", ".jpg", ".jpeg", ".tga")):
                    continue
                blob = z.read(info)
                try:
                    im = rgba(blob)
                except Exception:
                    continue
                key = name.encode()
                w.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(blob)) + blob)
                w.write(struct.pack("<II", im.width, im.height) + im.tobytes())
    w.flush()


def jpeg(path):
    im = Image.open(path)
    for k in sorted(im.quantization):
        print(" ".join(str(v) for v in im.quantization[k]))
    print("sampling", JpegImagePlugin.get_sampling(im))
    print("layers", " ".join("%d:%dx%d" % (c[0], c[1], c[2]) for c in im.layer))


if sys.argv[1] == "files":
    files(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "pk3":
    pk3(sys.argv[2:])
else:
    jpeg(sys.argv[2])
