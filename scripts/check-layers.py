#!/usr/bin/env python3
"""Fails when a module of the bake side or of the window uses one of a higher layer.

tesk-bake/src and tesk-app/src are each layered from the ground up; a module may include
(and link) modules of its own layer or of the layers below it. Reads every #include "..."
line of the sources and the DEPS of every module.cmake, and names each file and include
that runs upward. Engines stand side by side: no engine folder includes or links another
engine's modules; what two engines share lives in a layer below them.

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

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
src = root / "tesk-bake" / "src"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
module_call = re.compile(r"tesk_group_module\(\s*BAKE\s+(\w+)(.*?)\)", re.S)
extra_links = re.compile(r"target_link_libraries\(\s*\S+(.*?)\)", re.S)
test_call = re.compile(r"tesk_test\(\s*\w+(.*?)\)", re.S)


def deps_in(args):
    """The names after DEPS in a module or test call's arguments."""
    return args.split("DEPS", 1)[1].split() if "DEPS" in args else []


def engine_of(rel):
    """The engine folder a path under tesk-bake/src belongs to, or None outside engines/."""
    parts = pathlib.PurePosixPath(rel).parts
    return parts[1] if len(parts) > 2 and parts[0] == "engines" else None


def engine_crossings(src):
    """Each include and DEPS link from one engine's folder into another engine's."""
    found = []
    owners = {}  # target -> engine folder
    links = []  # (file, engine, deps)
    for path in sorted(src.glob("engines/*/**/*")):
        if not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        engine = engine_of(rel)
        if path.name == "module.cmake":
            for m in module_call.finditer(path.read_text()):
                owners[m.group(1)] = engine
                links.append((rel, engine, deps_in(m.group(2))))
            for m in extra_links.finditer(path.read_text()):
                links.append((rel, engine, m.group(1).split()))
            for m in test_call.finditer(path.read_text()):
                links.append((rel, engine, deps_in(m.group(1))))
            continue
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        for inc in include.findall(path.read_text(errors="replace")):
            other = engine_of(inc)
            if other and other != engine and (src / inc).is_file():
                found.append(f"tesk-bake/src/{rel}: includes \"{inc}\" (engine {engine} uses engine {other})")
    for rel, engine, deps in links:
        for d in deps:
            if owners.get(d, engine) != engine:
                found.append(f"tesk-bake/src/{rel}: links {d} (engine {engine} uses engine {owners[d]})")
    return found

module_any = re.compile(r"tesk_group_module\(\s*\w+\s+(\w+)(.*?)\)", re.S)


def layer_faults(lib, layers, kind):
    """The includes, links and files of {lib}/src that run upward or sit outside a layer;
    with the modules found, each by its layer and by its folder under {lib}/src."""
    rank = {name: i for i, name in enumerate(layers)}
    base = root / lib / "src"
    module = re.compile(rf"tesk_group_module\(\s*{kind}\s+(\w+)(.*?)\)", re.S)
    found = []
    targets = {}  # target -> layer
    dirs = {}  # target -> its folder under {lib}/src
    links = []  # (file, layer, deps)
    for path in sorted(base.rglob("*")):
        if not path.is_file():
            continue
        rel = path.relative_to(base)
        layer = rel.parts[0]
        if layer not in rank:
            found.append(f"{lib}/src/{rel}: not in a layer folder ({', '.join(layers)})")
            continue
        if path.name == "module.cmake":
            for m in module.finditer(path.read_text()):
                targets[m.group(1)] = layer
                dirs[m.group(1)] = str(rel.parent) + "/"
                links.append((rel, layer, deps_in(m.group(2))))
            continue
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        for inc in include.findall(path.read_text(errors="replace")):
            top = inc.split("/", 1)[0]
            if top in rank and (base / inc).is_file() and rank[top] > rank[layer]:
                found.append(f"{lib}/src/{rel}: includes \"{inc}\" ({top} is above {layer})")
    for rel, layer, deps in links:
        for d in deps:
            if d in targets and rank[targets[d]] > rank[layer]:
                found.append(f"{lib}/src/{rel}: links {d} ({targets[d]} is above {layer})")
    return found, targets, dirs


faults, targets, target_dirs = layer_faults("tesk-bake", LAYERS, "BAKE")
if not targets:
    sys.exit(f"{root}: no modules of tesk-bake/src found; name the checkout's root")
faults += engine_crossings(src)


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
                    for d in deps_in(m.group(2)):
                        if targets_dirs.get(d, "").startswith("engines/"):
                            found.append(f"{rel}: links {d} (engines are linked only by the engine table)")
    return found


faults += engines_outside_table(root, target_dirs)

# The window's layers, from the ground up: the Unicode rules and the log file; the command
# table and the modal sizes; the worker and its client; the shell (window frame, fonts, UI
# helpers, pictures, settings, pickers and the other window-less state); the viewport; the
# panels; the application (App, layout, what reaches into App, the real window); main.cpp.
APP_LAYERS = ["text", "logfile", "menus", "worker", "shell", "viewport", "panels", "app", "main.cpp"]


app_faults, app_targets, _ = layer_faults("tesk-app", APP_LAYERS, "APP")
faults += app_faults

if faults:
    print("\n".join(faults))
    print(f"{len(faults)} layer fault(s)")
    sys.exit(1)
print(f"layers: {len(targets)} bake modules, {len(app_targets)} window modules, every include and link runs down or across")
