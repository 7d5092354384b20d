#!/usr/bin/env python3
"""Checks that every relative link of README.md and docs/*.md resolves: to a file or
folder in the tree, and for a `#anchor` to a heading of the file it names (GitHub's
anchors: lower case, punctuation dropped, spaces to '-', a repeated heading gets -1, -2).
Names each broken link and exits 1 when there is one.
  python3 scripts/check-links.py [FILE.md...]"""
import re
import sys
from pathlib import Path
from urllib.parse import unquote

ROOT = Path(__file__).resolve().parent.parent
# [text](target) and ![alt](target); the target ends at a space (a title follows) or ')'.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target reference definitions.
REF = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """The lines outside fenced and indented code blocks: (number, line, line with its
    inline code blanked)."""
    fenced = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if fenced:
            if m and m.group(1) == fenced:
                fenced = None
            continue
        if m:
            fenced = m.group(1)
            continue
        if line.startswith("    ") or line.startswith("\t"):
            if previous_blank or in_indented:
                in_indented = True
                continue
        elif line.strip():
            in_indented = False
        previous_blank = not line.strip()
        yield number, line, re.sub(r"`+[^`]*`+", "", line)


def slug(heading):
    h = heading.strip().lower()
    h = re.sub(r"`", "", h)
    h = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", h)  # a link in a heading keeps its text
    h = re.sub(r"[^\w\- ]", "", h)
    return h.replace(" ", "-")


def anchors(path):
    seen = {}
    out = set()
    for _, line, _ in prose_lines(path.read_text(encoding="utf-8")):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        out.add(base if n == 0 else f"{base}-{n}")
    return out


def targets(path):
    for number, _, line in prose_lines(path.read_text(encoding="utf-8")):
        for m in LINK.finditer(line):
            yield number, m.group(1)
        m = REF.match(line)
        if m:
            yield number, m.group(1)


def shown(path):
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


def broken(path):
    for number, target in targets(path):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I) or target.startswith("//"):
            continue  # a URL or mailto: not a link into the tree
        file_part, _, anchor = target.partition("#")
        where = (path.parent / unquote(file_part)).resolve() if file_part else path
        label = f"{shown(path)}:{number}: {target}"
        if file_part.startswith("/"):
            yield f"{label}: an absolute path"
            continue
        if not where.exists():
            yield f"{label}: no such file"
            continue
        if anchor:
            if where.is_dir() or where.suffix.lower() != ".md":
                yield f"{label}: an anchor into a file that is no Markdown page"
            elif unquote(anchor).lower() not in anchors(where):
                yield f"{label}: no heading #{anchor} in {shown(where)}"


def main(args):
    files = [Path(a).resolve() for a in args] or [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    bad = [b for f in files if f.exists() for b in broken(f)]
    for b in bad:
        print(f"broken link: {b}", file=sys.stderr)
    if bad:
        return 1
    print(f"links: {len(files)} pages checked, every link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
