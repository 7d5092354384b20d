"""Map names of a Quake 3 game folder: maps/<name>.bsp in its .pk3 archives and loose files."""
import os
import sys
import zipfile


def clean(path):
    parts = []
    for p in path.replace("\\", "/").split("/"):
        if p in ("", "."):
            continue
        if p == "..":
            if parts:
                parts.pop()
            continue
        parts.append(p)
    return "/".join(parts)


def key(path):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in clean(path))


def main(folder):
    keys = set()
    for name in sorted(os.listdir(folder)):
        full = os.path.join(folder, name)
        if len(name) > 4 and name[-4:].lower() == ".pk3" and os.path.isfile(full):
            with zipfile.ZipFile(full) as z:
                for info in z.infolist():
                    if not info.is_dir():
                        keys.add(key(info.filename))
    for root, _, files in os.walk(folder, followlinks=True):
        for f in files:
            keys.add(key(os.path.relpath(os.path.join(root, f), folder)))
    names = set()
    for k in keys:
        if k.startswith("maps/") and k.endswith(".bsp") and len(k) >= 9:
            mid = k[5:-4]
            if mid and "/" not in mid:
                names.add(mid)
    for n in sorted(names, key=lambda s: s.encode()):
        print(n)


main(sys.argv[1])
