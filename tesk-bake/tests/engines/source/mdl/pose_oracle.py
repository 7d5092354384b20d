#!/usr/bin/python3
"""An independent first-frame pose: reads a JSON description of bones, animation records
(as their raw stored numbers) and vertices, prints each skinned vertex's position and
normal as six numbers per line. Rotations are built as matrices (Euler as Rz @ Ry @ Rx),
halves through numpy's float16."""
import json
import sys

import numpy as np


def quat_matrix(q):
    q = np.asarray(q, dtype=np.float64)
    n = np.linalg.norm(q)
    if not n > 0:
        return np.eye(3)
    x, y, z, w = q / n
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def unit_w(x, y, z, negative):
    w = np.sqrt(max(0.0, 1.0 - x * x - y * y - z * z))
    return -w if negative else w


def q48(a, b, c):
    x = (a - 32768) / 32768.0
    y = (b - 32768) / 32768.0
    z = ((c & 0x7FFF) - 16384) / 16384.0
    return [x, y, z, unit_w(x, y, z, c & 0x8000)]


def q64(v):
    parts = [(((v >> s) & 0x1FFFFF) - 1048576) / 1048576.5 for s in (0, 21, 42)]
    return parts + [unit_w(*parts, v >> 63)]


def euler_matrix(a):
    x, y, z = a
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return rz @ ry @ rx


def main():
    d = json.load(open(sys.argv[1]))
    bones = d["bones"]
    rot = [quat_matrix(b["quat"]) for b in bones]
    pos = [np.array(b["pos"], dtype=np.float64) for b in bones]
    for r in d["anim"]:
        b = bones[r["bone"]]
        kind = r.get("rot")
        if kind:
            if kind[0] == "q48":
                rot[r["bone"]] = quat_matrix(q48(*kind[1:]))
            elif kind[0] == "q64":
                rot[r["bone"]] = quat_matrix(q64(kind[1] | kind[2] << 32))
            else:
                angles = np.array(kind[1:]) * np.array(b["rot_scale"]) + np.array(b["euler"])
                rot[r["bone"]] = euler_matrix(angles)
        kind = r.get("pos")
        if kind:
            if kind[0] == "half":
                pos[r["bone"]] = np.array(kind[1:], dtype=np.uint16).view(np.float16).astype(np.float64)
            else:
                pos[r["bone"]] = np.array(kind[1:]) * np.array(b["pos_scale"]) + np.array(b["pos"])
    world = []
    for i, b in enumerate(bones):
        local = np.eye(4)
        local[:3, :3] = rot[i]
        local[:3, 3] = pos[i]
        world.append(world[b["parent"]] @ local if b["parent"] >= 0 else local)
    skin = []
    for i, b in enumerate(bones):
        p = np.eye(4)
        p[:3, :] = np.array(b["pose_to_bone"]).reshape(3, 4)
        skin.append(world[i] @ p)
    for v in d["vertices"]:
        s = lambda k: skin[k] if k < len(skin) else np.eye(4)
        if v["n"] == 0:
            m = s(v["b"][0])
        else:
            m = sum(v["w"][k] * s(v["b"][k]) for k in range(min(v["n"], 3)))
        p = m @ np.array(v["p"] + [1.0])
        n = m[:3, :3] @ np.array(v["nrm"])
        ln = np.linalg.norm(n)
        n = n / ln if ln > 0 else np.array(v["nrm"])
        print(" ".join(repr(float(c)) for c in list(p[:3]) + list(n)))


main()
