#!/usr/bin/env python3
"""Fails when a module of the bake side uses one of a higher layer.

tesk-bake/src is layered from the ground up; a module may include (and link) modules of
its own layer or of the layers below it. Reads every #include "..." line of the sources
and the DEPS of every module.cmake, and names each file and include that runs upward.
"""
import pathlib
import re
import sys

LAYERS = ["readers", "scene", "images", "passes", "assembly", "engines", "jobs", "tools"]
RANK = {name: i for i, name in enumerate(LAYERS)}

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
src = root / "tesk-bake" / "src"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
module_call = re.compile(r"tesk_group_module\(\s*BAKE\s+(\w+)(.*?)\)", re.S)

faults = []
strays = []
targets = {}  # target -> layer
module_deps = []  # (file, target, deps)
for path in sorted(src.rglob("*")):
    if not path.is_file():
        continue
    rel = path.relative_to(src)
    layer = rel.parts[0]
    if layer not in RANK:
        strays.append(str(rel))
        continue
    if path.name == "module.cmake":
        for m in module_call.finditer(path.read_text()):
            targets[m.group(1)] = layer
            deps = m.group(2).split("DEPS", 1)[1].split() if "DEPS" in m.group(2) else []
            module_deps.append((rel, layer, deps))
        continue
    if path.suffix not in (".h", ".cpp", ".inc"):
        continue
    for inc in include.findall(path.read_text(errors="replace")):
        top = inc.split("/", 1)[0]
        if top in RANK and (src / inc).is_file() and RANK[top] > RANK[layer]:
            faults.append(f"tesk-bake/src/{rel}: includes \"{inc}\" ({top} is above {layer})")

for rel, layer, deps in module_deps:
    for d in deps:
        if d in targets and RANK[targets[d]] > RANK[layer]:
            faults.append(f"tesk-bake/src/{rel}: links {d} ({targets[d]} is above {layer})")

for s in strays:
    faults.append(f"tesk-bake/src/{s}: not in a layer folder ({', '.join(LAYERS)})")

if faults:
    print("\n".join(faults))
    print(f"{len(faults)} layer fault(s)")
    sys.exit(1)
print(f"layers: {len(targets)} bake modules, every include and link runs down or across")
