#!/usr/bin/env python3
"""Shows that scripts/check-layers.py catches each kind of fault it is written for.

Copies the real tree's sources into a temporary root, makes one deliberate break per
case, runs the check on that root and asserts it fails naming the broken file; the
unbroken copy must pass.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parent.parent
CHECK = REPO / "scripts" / "check-layers.py"
TREES = ["tesk-bake/src", "tesk-app/src"]


def copy_tree(into):
    for t in TREES:
        if (REPO / t).is_dir():
            shutil.copytree(REPO / t, into / t)


def run_check(root):
    r = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


failures = []


def expect_fault(name, break_tree, broken_file):
    """Copies the tree, lets `break_tree(root)` break it, and wants a fault naming `broken_file`."""
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        copy_tree(root)
        break_tree(root)
        code, out = run_check(root)
        if code == 0 or broken_file not in out:
            failures.append(f"{name}: wanted a fault naming {broken_file}, got exit {code}:\n{out}")


def append(root, rel, text):
    path = root / rel
    path.write_text(path.read_text() + text)


def test_unbroken_tree_passes():
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        copy_tree(root)
        code, out = run_check(root)
        if code != 0:
            failures.append(f"the unbroken tree: exit {code}:\n{out}")


def test_engine_crossings():
    # An include of another engine's header, and a DEPS link to another engine's module.
    src = "tesk-bake/src/engines/source2/scene/materials/"
    expect_fault("engine includes engine",
                 lambda root: append(root, src + "materials.cpp", '#include "engines/source/vmt/vmt.h"\n'),
                 src + "materials.cpp")

    def link(root):
        path = root / src / "module.cmake"
        text = path.read_text()
        assert "DEPS tesk_core" in text
        path.write_text(text.replace("DEPS tesk_core", "DEPS tesk_bake_source_vmt tesk_core", 1))

    expect_fault("engine links engine", link, src + "module.cmake")

    def test_link(root):
        path = root / src / "module.cmake"
        text = path.read_text()
        assert "DEPS tesk_bake_source2_materials\n" in text
        path.write_text(text.replace("DEPS tesk_bake_source2_materials\n", "DEPS tesk_bake_source2_materials tesk_bake_source_vmt\n", 1))

    expect_fault("engine test links engine", test_link, src + "module.cmake")

    # An engine's own modules stay free to use each other.
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        copy_tree(root)
        append(root, src + "materials.cpp", '#include "engines/source2/resources/vfs/vfs.h"\n')
        code, out = run_check(root)
        if code != 0:
            failures.append(f"an include within one engine: exit {code}:\n{out}")


test_unbroken_tree_passes()
test_engine_crossings()

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("layer check: every deliberate break is caught")
