#!/usr/bin/env python3
"""Fails unless a DLL exports exactly the expected names and imports only allowed DLLs."""
import argparse
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--exports", required=True, help="file with one expected export a line")
    parser.add_argument("--allowed-imports", nargs="+", required=True)
    args = parser.parse_args()

    dump = subprocess.run([args.objdump, "-p", args.dll], check=True, capture_output=True,
                          text=True).stdout
    exports = set()
    in_names = False
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)$", line)
            if not m:
                in_names = False
                continue
            exports.add(m.group(1))
    imports = {m.group(1).lower() for m in re.finditer(r"^\s*DLL Name: (\S+)$", dump, re.M)}

    with open(args.exports, encoding="utf-8") as f:
        expected = {line.strip() for line in f if line.strip()}
    allowed = {name.lower() for name in args.allowed_imports}

    problems = []
    problems += [f"missing export: {name}" for name in sorted(expected - exports)]
    problems += [f"unexpected export: {name}" for name in sorted(exports - expected)]
    problems += [f"import from a DLL that is not allowed: {name}" for name in sorted(imports - allowed)]
    for problem in problems:
        print(f"{args.dll}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{args.dll}: {len(exports)} exports as listed; imports {', '.join(sorted(imports))}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
