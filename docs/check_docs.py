#!/usr/bin/env python3
"""Keeps the user documentation (README.md and docs/*.md) tied to the programs:

- every test named in a section's "Tested by:" line, or in a "(tested by `Suite.Name`, ...)"
  note, exists: a gtest case TEST/TEST_F/TEST_P(Suite, Name) in the sources, or a ctest test
  added by that NAME;
- every fenced block (a command line, its output, a file's content, a code fragment) is run by
  a named test: its section (the text from one heading to the next) has a "Tested by:" line
  after it, or a "(tested by ...)" note follows the block, or a "<!-- test pending -->" mark
  follows it, which is listed;
- a block marked "<!-- copy of <path> -->" is exactly that file of the repository;
- every relative link points at a file that exists.

usage: check_docs.py <repository root>
"""
import pathlib
import re
import sys

TEST_MACRO = re.compile(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)")
CTEST_NAME = re.compile(r"add_test\(\s*NAME\s+([\w.\-]+)")
TESTED_BY = re.compile(r"tested by ((?:[^()]|\([^()]*\))*?)\)", re.S)
# A section's line names its tests up to the end of its paragraph.
TESTED_BY_LINE = re.compile(r"^Tested by:((?:.+\n?)+)", re.M)
NAME_IN_NOTE = re.compile(r"`([^`]+)`")
COPY_MARK = re.compile(r"<!--\s*copy of\s+(\S+)\s*-->")
PENDING_MARK = re.compile(r"<!--\s*test pending")
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
FENCE = re.compile(r"^(```|~~~)")
HEADING = re.compile(r"^#{1,6} ")


def known_tests(root):
    names = set()
    for folder in ("apps", "testing"):
        for path in (root / folder).rglob("*"):
            if path.suffix in (".cpp", ".cc", ".h") and path.is_file():
                text = path.read_text(errors="replace")
                names.update(f"{suite}.{case}" for suite, case in TEST_MACRO.findall(text))
            elif path.name == "CMakeLists.txt":
                names.update(CTEST_NAME.findall(path.read_text(errors="replace")))
    return names


def fenced_blocks(lines):
    """(first line index, last line index, content) of every fenced block."""
    blocks, start = [], None
    for i, line in enumerate(lines):
        if FENCE.match(line):
            if start is None:
                start = i
            else:
                blocks.append((start, i, "".join(l + "\n" for l in lines[start + 1:i])))
                start = None
    return blocks


def section_ends(lines, blocks):
    """For each line index, the index of the first heading after it (or the page's end);
    a '#' line inside a fenced block (a C preprocessor line, a comment) is no heading."""
    inside = set()
    for first, last, _ in blocks:
        inside.update(range(first, last + 1))
    ends, end = [0] * len(lines), len(lines)
    for i in range(len(lines) - 1, -1, -1):
        ends[i] = end
        if i not in inside and HEADING.match(lines[i]):
            end = i
    return ends


def follows(lines, last, pattern):
    """True when one of the first two non-blank lines after the block matches (a note before
    a block could be the previous block's)."""
    after = [l for l in lines[last + 1:last + 6] if l.strip()][:2]
    return any(pattern.search(l) for l in after)


def section_tested(lines, last, end):
    """True when a "Tested by:" line stands after the block in the block's own section."""
    return any(l.startswith("Tested by:") for l in lines[last + 1:end])


def named_tests(text):
    for note in TESTED_BY.findall(text) + TESTED_BY_LINE.findall(text):
        yield from NAME_IN_NOTE.findall(note)


def check(root):
    faults, pending = [], []
    tests = known_tests(root)
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    for page in pages:
        text = page.read_text()
        lines = text.split("\n")
        where = page.relative_to(root)
        for name in named_tests(text):
            if name not in tests:
                faults.append(f"{where}: no test named {name}")
        tested = re.compile(r"tested by")
        blocks = fenced_blocks(lines)
        ends = section_ends(lines, blocks)
        for first, last, content in blocks:
            mark = COPY_MARK.search(lines[first - 1]) if first > 0 else None
            if mark:
                source = root / mark.group(1)
                if not source.is_file():
                    faults.append(f"{where}:{first + 1}: copied file {mark.group(1)} does not exist")
                elif source.read_text() != content:
                    faults.append(f"{where}:{first + 1}: block differs from {mark.group(1)}")
            if section_tested(lines, last, ends[last]) or follows(lines, last, tested):
                continue
            if follows(lines, last, PENDING_MARK):
                pending.append(f"{where}:{first + 1}: {content.strip()}")
                continue
            faults.append(f"{where}:{first + 1}: block without a test: {content.strip()[:60]}")
        for target in LINK.findall(text):
            if "://" in target:
                continue
            if not (page.parent / target).exists():
                faults.append(f"{where}: link to missing {target}")
    return faults, pending


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults, pending = check(root)
    for line in pending:
        print(f"pending: {line}")
    for line in faults:
        print(f"FAULT: {line}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
