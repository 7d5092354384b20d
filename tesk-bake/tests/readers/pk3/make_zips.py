#!/usr/bin/python3
"""Writes the ZIP archives of the archive reader's tests with Python's zipfile, and a
manifest of what zipfile itself reads back from each.

Usage: make_zips.py OUTDIR

OUTDIR/<case>.zip for each case, and OUTDIR/manifest.txt with lines
  case <name>
  entry <hex name> <hex data>   an entry and the bytes zipfile reads for it
  absent <hex name>             a record the reader must not index
  fails <hex name>              an entry whose read must fail
"""
import io
import os
import struct
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")  # duplicate names are written on purpose

out = sys.argv[1]
manifest = []


def hexs(b):
    return b.hex() if b else "-"


def write(name, data, lines):
    with open(os.path.join(out, name + ".zip"), "wb") as f:
        f.write(data)
    manifest.append("case " + name)
    manifest.extend(lines)


def archive(files, compression=zipfile.ZIP_STORED, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in files:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(zipfile.ZipInfo(name), data, compress_type=compression)
        z.comment = comment
    return buf.getvalue()


def readback(data, skip=()):
    lines = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            n = info.filename.encode()
            if info.is_dir():
                lines.append("absent " + n.hex())
            elif info.filename in skip:
                continue
            else:
                lines.append("entry %s %s" % (n.hex(), hexs(z.read(info))))
    return lines


def blob(n, seed):
    x = seed
    b = bytearray()
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        b.append((x >> 16) & 0xFF if i % 3 else ord("a") + i % 26)
    return bytes(b)


TEXT = b"textures/base/wall\n{\n\t{\n\t\tmap textures/base/wall.tga\n\t}\n}\n" * 40
FILES = [("maps/q3dm1.bsp", blob(70000, 1)), ("scripts/base.shader", TEXT), ("empty.txt", b"")]

for case, method in [("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED), ("lzma", zipfile.ZIP_LZMA)]:
    data = archive(FILES, method)
    write(case, data, readback(data))

data = archive([("a.txt", TEXT)], zipfile.ZIP_BZIP2)
write("bzip2", data, ["fails " + b"a.txt".hex()])

# A comment that holds an end record with room after it is taken for the end record.
fake = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0) + b"tail"
data = archive([("a.txt", b"hello")], comment=b"note " + fake)
write("comment_signature", data, ["absent " + b"a.txt".hex()])

buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    for i in range(65536):
        z.writestr(zipfile.ZipInfo("f/%d" % i), b"")
write("many", buf.getvalue(), [])

data = bytearray(archive([("open.txt", b"visible"), ("secret.txt", b"hidden")]))
dir_at = struct.unpack_from("<I", data, len(data) - 6)[0]
second = data.index(b"PK\x01\x02", dir_at + 4)
data[second + 8] |= 1
write("encrypted", bytes(data), readback(bytes(archive([("open.txt", b"visible")])), ()) + ["absent " + b"secret.txt".hex()])

data = archive([("maps/", b""), ("maps/a.bsp", b"IBSP"), ("env/", b"")])
write("folders", data, readback(data))

names = [("Textures\\Base\\Wall.TGA", b"first"), ("textures/base/wall.tga", b"second"),
         ("../../x", b"up"), ("/etc/passwd", b"root"), ("a\\..\\..\\b", b"back"),
         ("maps//./q3dm1.bsp", b"map"), ("caf\xc3\xa9.txt".encode("latin-1").decode("utf-8"), b"utf8")]
data = archive(names)
write("names", data, readback(data))

one = archive([("maps/a.bsp", b"IBSP")])
for case, size in [("cut_fields", 30), ("cut_name", 50)]:
    d = bytearray(one)
    struct.pack_into("<I", d, len(d) - 10, size)
    write(case, bytes(d), [])

write("short21", bytes(21), [])
write("empty22", archive([]), [])

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
