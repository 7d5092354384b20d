#!/usr/bin/env python3
"""Fails when a module of the bake side uses one of a higher layer.

tesk-bake/src is layered from the ground up; a module may include (and link) modules of
its own layer or of the layers below it. Reads every #include "..." line of the sources
and the DEPS of every module.cmake, and names each file and include that runs upward.

Engines are named only by the engine table. Outside tesk-bake/src/engines/, no source
of tesk-bake/src or tesk-app/src but the table's own files (ENGINE_TABLE) includes a
header under engines/, and no module but the table's (ENGINE_TABLE_MODULE) links a
module defined under engines/. Any use of an engine's code needs its header, and a
module using it must link it, so these two rules leave the table as the one place that
knows which engines there are.
"""
import pathlib
import re
import sys

ENGINE_TABLE = {"tesk-bake/src/jobs/dispatch/engines.h"}
ENGINE_TABLE_MODULE = "tesk-bake/src/jobs/dispatch/module.cmake"

LAYERS = ["readers", "scene", "images", "passes", "assembly", "engines", "jobs", "tools"]
RANK = {name: i for i, name in enumerate(LAYERS)}

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
src = root / "tesk-bake" / "src"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
module_call = re.compile(r"tesk_group_module\(\s*BAKE\s+(\w+)(.*?)\)", re.S)
module_any = re.compile(r"tesk_group_module\(\s*\w+\s+(\w+)(.*?)\)", re.S)

faults = []
strays = []
targets = {}  # target -> layer
target_dirs = {}  # target -> its folder under tesk-bake/src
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
            target_dirs[m.group(1)] = str(rel.parent) + "/"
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



def engines_outside_table(root, targets_dirs):
    """Faults of the engine-table rule: includes of engines/ headers and links of engine
    modules from outside tesk-bake/src/engines and the table's own files."""
    found = []
    bake_src = root / "tesk-bake" / "src"
    for lib in ("tesk-bake", "tesk-app"):
        base = root / lib / "src"
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if not path.is_file():
                continue
            rel = f"{lib}/src/{path.relative_to(base)}"
            if rel.startswith("tesk-bake/src/engines/"):
                continue
            if path.suffix in (".h", ".cpp", ".inc") and rel not in ENGINE_TABLE:
                for inc in include.findall(path.read_text(errors="replace")):
                    if inc.startswith("engines/") and (bake_src / inc).is_file():
                        found.append(f"{rel}: includes \"{inc}\" (engines are named only by the engine table)")
            if path.name == "module.cmake" and rel != ENGINE_TABLE_MODULE:
                for m in module_any.finditer(path.read_text()):
                    deps = m.group(2).split("DEPS", 1)[1].split() if "DEPS" in m.group(2) else []
                    for d in deps:
                        if targets_dirs.get(d, "").startswith("engines/"):
                            found.append(f"{rel}: links {d} (engines are linked only by the engine table)")
    return found


faults += engines_outside_table(root, target_dirs)

for s in strays:
    faults.append(f"tesk-bake/src/{s}: not in a layer folder ({', '.join(LAYERS)})")

if faults:
    print("\n".join(faults))
    print(f"{len(faults)} layer fault(s)")
    sys.exit(1)
print(f"layers: {len(targets)} bake modules, every include and link runs down or across")
