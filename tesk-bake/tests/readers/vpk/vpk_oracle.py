"""An independent VPK writer and checker, with struct and binascii only.

write FOLDER SEED: a set of a few thousand random files (mixed case, backslashes, root
  entries, preload and data in the directory file and in three archives) as
  FOLDER/pak01_dir.vpk and its archives, and FOLDER/manifest.bin listing each file as
  u32 name length, name (as the tree spells it), u32 data length, data.
check DIR_VPK: re-reads a directory file written by another writer and checks every
  file's CRC-32 against its preload and data bytes; prints the faults, exit 1 on any.
"""
import binascii
import os
import random
import struct
import sys


def cstr(b, i):
    j = b.index(b"\0", i)
    return b[i:j].decode("utf-8", "replace"), j + 1


def write(folder, seed):
    rng = random.Random(seed)
    files = {}
    for n in range(3000):
        ext = rng.choice(["vtf", "VMT", "txt", "Mdl"])
        if rng.random() < 0.1:
            path = " "
        else:
            parts = [rng.choice(["Materials", "models", "sound", "maps"])]
            parts += ["d%d" % rng.randrange(40) for _ in range(rng.randrange(1, 3))]
            path = rng.choice(["/", "\\"]).join(parts)
        name = "F%d_%s" % (n, rng.choice(["a", "B", "c"]))
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 200)))
        files.setdefault(ext, {}).setdefault(path, []).append((name, data))
    archives = {0: bytearray(), 1: bytearray(), 2: bytearray()}
    dir_data = bytearray()
    tree = bytearray()
    manifest = bytearray()
    for ext, paths in files.items():
        tree += ext.encode() + b"\0"
        for path, names in paths.items():
            tree += path.encode() + b"\0"
            for name, data in names:
                pre = rng.randrange(0, min(len(data), 40) + 1)
                where = rng.choice([0x7FFF, 0, 1, 2])
                rest = data[pre:]
                into = dir_data if where == 0x7FFF else archives[where]
                offset = len(into)
                into += rest
                tree += name.encode() + b"\0"
                tree += struct.pack("<IHHIIH", binascii.crc32(data), pre, where, offset, len(rest), 0xFFFF)
                tree += data[:pre]
                key = ("%s.%s" % (name, ext)) if path == " " else ("%s/%s.%s" % (path, name, ext))
                kb = key.encode()
                manifest += struct.pack("<I", len(kb)) + kb + struct.pack("<I", len(data)) + data
            tree += b"\0"
        tree += b"\0"
    tree += b"\0"
    header = struct.pack("<III", 0x55AA1234, 2, len(tree)) + struct.pack("<IIII", 0, 0, 0, 0)
    with open(os.path.join(folder, "pak01_dir.vpk"), "wb") as f:
        f.write(header + tree + dir_data)
    for i, b in archives.items():
        with open(os.path.join(folder, "pak01_%03d.vpk" % i), "wb") as f:
            f.write(b)
    with open(os.path.join(folder, "manifest.bin"), "wb") as f:
        f.write(manifest)


def check(dir_vpk):
    b = open(dir_vpk, "rb").read()
    sig, version, tree_size = struct.unpack_from("<III", b, 0)
    header = 12 if version == 1 else 28
    data_start = header + tree_size
    stem = dir_vpk[: -len("_dir.vpk")]
    faults = 0
    count = 0
    i = header
    while True:
        ext, i = cstr(b, i)
        if not ext:
            break
        while True:
            path, i = cstr(b, i)
            if not path:
                break
            while True:
                name, i = cstr(b, i)
                if not name:
                    break
                crc, pre, arch, off, length, term = struct.unpack_from("<IHHIIH", b, i)
                i += 18
                data = b[i : i + pre]
                i += pre
                if arch == 0x7FFF:
                    data += b[data_start + off : data_start + off + length]
                elif length:
                    with open("%s_%03d.vpk" % (stem, arch), "rb") as f:
                        f.seek(off)
                        data += f.read(length)
                count += 1
                if term != 0xFFFF or binascii.crc32(data) != crc:
                    print("bad crc or terminator: %s/%s.%s" % (path, name, ext))
                    faults += 1
    print("%d files, %d faults" % (count, faults))
    return 1 if faults or count == 0 else 0


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]))
        sys.exit(0)
    sys.exit(check(sys.argv[2]))
