#!/usr/bin/env python3
"""Checks scripts/check-links.py on a small tree of pages: the links that resolve pass, and
each kind of broken link fails, named by its page, line and target."""
import subprocess
import sys
import tempfile
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check-links.py"

GOOD = """# A Title, with `code`!
## Same
## Same
[top](#a-title-with-code) [second](#same-1) [page](other.md) [heading](other.md#the-end)
[folder](sub) [url](https://example.org/x.md) [mail](mailto:a@b.c) ![picture](sub/p.jpg)
`[inline code](missing.md)`

    [indented code](missing.md)

```
[fenced code](missing.md)
```
"""
OTHER = "# The End\n[back](good.md#same)\n"

BROKEN = [
    ("[x](missing.md)", "missing.md: no such file"),
    ("[x](#nowhere)", "#nowhere: no heading #nowhere"),
    ("[x](other.md#nowhere)", "other.md#nowhere: no heading #nowhere"),
    ("[x](sub/p.jpg#a)", "an anchor into a file that is no Markdown page"),
    ("[x](/etc/passwd)", "an absolute path"),
    ("[x]: missing-ref.md", "missing-ref.md: no such file"),
]


def run(*files):
    return subprocess.run([sys.executable, str(CHECK), *map(str, files)], capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        root = Path(d)
        (root / "sub").mkdir()
        (root / "sub" / "p.jpg").write_bytes(b"")
        (root / "good.md").write_text(GOOD)
        (root / "other.md").write_text(OTHER)
        r = run(root / "good.md", root / "other.md")
        if r.returncode != 0:
            failures.append(f"the resolving links failed:\n{r.stderr}")
        for i, (line, want) in enumerate(BROKEN):
            page = root / f"bad{i}.md"
            page.write_text(f"# Bad\n\n{line}\n")
            r = run(page)
            if r.returncode != 1 or f"bad{i}.md:3: " not in r.stderr or want not in r.stderr:
                failures.append(f"{line!r}: want status 1 and {want!r}, got {r.returncode}: {r.stderr.strip()}")
    for f in failures:
        print(f"check-links-test: {f}", file=sys.stderr)
    if failures:
        return 1
    print(f"check-links: the resolving page passes, {len(BROKEN)} broken links fail")
    return 0


if __name__ == "__main__":
    sys.exit(main())
