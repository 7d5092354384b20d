#!/usr/bin/env python3
"""Shows that scripts/check-layers.py catches each kind of break it is there for.

Copies the real tree's layered sources into a temporary root, makes one deliberate break
per case, runs the check on that root and asserts that it fails naming the broken file;
the unbroken copy, and a copy changed in a way the rules allow, must pass.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parent.parent
CHECK = REPO / "scripts" / "check-layers.py"
TREES = ["tesk-bake/src", "tesk-app/src"]


def run_check(root):
    r = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def append(root, rel, text):
    path = root / rel
    path.write_text(path.read_text() + text)


def replace(root, rel, old, new):
    path = root / rel
    body = path.read_text()
    assert old in body, f"{rel} no longer holds {old!r}: update this case"
    path.write_text(body.replace(old, new, 1))


def app_cases():
    """The window's layers: an upward include, an upward link, a file outside the layers."""
    return [
        ("a panel includes the application",
         lambda root: append(root, "tesk-app/src/panels/look.h", '#include "app/app.h"\n'),
         "tesk-app/src/panels/look.h"),
        ("the shell includes the viewport",
         lambda root: append(root, "tesk-app/src/shell/ui/helpers.cpp", '#include "viewport/core/viewport.h"\n'),
         "tesk-app/src/shell/ui/helpers.cpp"),
        ("the window shell links the application",
         lambda root: replace(root, "tesk-app/src/shell/window/module.cmake",
                              "DEPS tesk_core tesk_app_menus", "DEPS tesk_core tesk_app_menus tesk_app_app"),
         "tesk-app/src/shell/window/module.cmake"),
        ("a source outside every layer folder",
         lambda root: (root / "tesk-app/src/misc").mkdir() or (root / "tesk-app/src/misc/stray.cpp").write_text("\n"),
         "tesk-app/src/misc/stray.cpp"),
    ]


def engine_cases():
    """Engines side by side: another engine's header, module or test link; one's own is fine."""
    src = "tesk-bake/src/engines/source2/scene/materials/"
    return [
        ("an engine includes another engine",
         lambda root: append(root, src + "materials.cpp", '#include "engines/source/vmt/vmt.h"\n'),
         src + "materials.cpp"),
        ("an engine links another engine's module",
         lambda root: replace(root, src + "module.cmake", "DEPS tesk_core", "DEPS tesk_bake_source_vmt tesk_core"),
         src + "module.cmake"),
        ("an engine's test links another engine's module",
         lambda root: replace(root, src + "module.cmake", "DEPS tesk_bake_source2_materials\n",
                              "DEPS tesk_bake_source2_materials tesk_bake_source_vmt\n"),
         src + "module.cmake"),
        ("an engine includes its own modules",
         lambda root: append(root, src + "materials.cpp", '#include "engines/source2/resources/vfs/vfs.h"\n'),
         None),
    ]


def table_cases():
    """Engines are named only by the engine table: an engine header included, or an engine
    module linked, from anywhere else outside tesk-bake/src/engines."""
    prepend = lambda root, rel, header: (root / rel).write_text(f'#include "{header}"\n' + (root / rel).read_text())
    return [
        ("the worker includes an engine's face",
         lambda root: prepend(root, "tesk-app/src/worker/server.cpp", "engines/q3/q3.h"),
         "tesk-app/src/worker/server.cpp"),
        ("the jobs layer includes an engine's module",
         lambda root: prepend(root, "tesk-bake/src/jobs/run/run.cpp", "engines/source/vfs/vfs.h"),
         "tesk-bake/src/jobs/run/run.cpp"),
        ("the jobs layer links an engine's module",
         lambda root: replace(root, "tesk-bake/src/jobs/q3bake/module.cmake", "DEPS tesk_core tesk_symbols",
                              "DEPS tesk_core tesk_bake_q3 tesk_symbols"),
         "tesk-bake/src/jobs/q3bake/module.cmake"),
    ]


def copy_tree(dest):
    for tree in TREES:
        shutil.copytree(REPO / tree, dest / tree)


def main():
    # (name, break, the file the fault must name; None: the check must pass)
    cases = app_cases() + engine_cases() + table_cases()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        clean = pathlib.Path(tmp) / "clean"
        copy_tree(clean)
        code, out = run_check(clean)
        if code != 0:
            failures.append(f"the unbroken tree fails:\n{out}")
        for i, (name, make_break, broken) in enumerate(cases):
            root = pathlib.Path(tmp) / f"case{i}"
            copy_tree(root)
            make_break(root)
            code, out = run_check(root)
            if broken is None:
                if code != 0:
                    failures.append(f"{name}: the check fails:\n{out}")
            elif code == 0:
                failures.append(f"{name}: the check passes")
            elif broken + ":" not in out:
                failures.append(f"{name}: the check fails without naming {broken}:\n{out}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    breaks = sum(1 for c in cases if c[2] is not None)
    print(f"check-layers: the unbroken tree passes, {breaks} deliberate breaks fail, "
          f"{len(cases) - breaks} allowed changes pass")


main()
