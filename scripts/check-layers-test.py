#!/usr/bin/env python3
"""Tests scripts/check-layers.py: the real tree passes, and each rule fails on a copy of
the tree with one deliberate break, naming the broken file.

Each case copies tesk-bake/src and tesk-app/src into a temporary root, breaks one file
there and runs the check on that root. Plain python3, no extra packages.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parent.parent
CHECK = REPO / "scripts" / "check-layers.py"


def run_check(root):
    r = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def copy_tree(into):
    for lib in ("tesk-bake", "tesk-app"):
        shutil.copytree(REPO / lib / "src", into / lib / "src")


def add_include(path, header):
    text = path.read_text()
    path.write_text(f'#include "{header}"\n' + text)


failures = []


def expect_fault(name, root, broken):
    code, out = run_check(root)
    if code == 0 or broken not in out:
        failures.append(f"{name}: expected a fault naming {broken}, got status {code}:\n{out}")


def broken_copy(name, breaker, broken):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        copy_tree(root)
        breaker(root)
        expect_fault(name, root, broken)


def unbroken_tree_passes():
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        copy_tree(root)
        code, out = run_check(root)
        if code != 0:
            failures.append(f"unbroken tree: expected a pass, got status {code}:\n{out}")


def engine_table_cases():
    """Engines are named only by the engine table: an engine header included, or an engine
    module linked, from anywhere else outside tesk-bake/src/engines fails."""
    # The worker naming an engine's face itself rather than through the table.
    broken_copy(
        "window includes an engine",
        lambda r: add_include(r / "tesk-app/src/worker/server.cpp", "engines/q3/q3.h"),
        "tesk-app/src/worker/server.cpp",
    )
    # Another file of the jobs layer reaching into an engine's module.
    broken_copy(
        "jobs include an engine",
        lambda r: add_include(r / "tesk-bake/src/jobs/run/run.cpp", "engines/source/vfs/vfs.h"),
        "tesk-bake/src/jobs/run/run.cpp",
    )

    def link_engine(root):
        p = root / "tesk-bake/src/jobs/q3bake/module.cmake"
        text = p.read_text()
        p.write_text(text.replace("DEPS tesk_core tesk_symbols", "DEPS tesk_core tesk_bake_q3 tesk_symbols", 1))

    broken_copy("jobs link an engine", link_engine, "tesk-bake/src/jobs/q3bake/module.cmake")


def main():
    unbroken_tree_passes()
    engine_table_cases()
    if failures:
        print("\n\n".join(failures))
        print(f"{len(failures)} check-layers case(s) failed")
        sys.exit(1)
    print("check-layers: every deliberate break fails, the tree passes")


main()
