#!/usr/bin/env python3
"""Derives everything that names a native method from the one table of natives.

Writes into --out:
  nativewin32.def    module-definition file (x86: stdcall-decorated export names)
  exports.txt        the export names the DLL must have, sorted, one a line
  java/...           Java declarations of the native classes (input to javac -h)
  java-sources.txt   the list of those Java files (a javac argument file)
"""
import argparse
import collections
import os
import re
import sys

PRIMITIVES = {"Z": "boolean", "B": "byte", "C": "char", "S": "short", "I": "int",
              "J": "long", "F": "float", "D": "double", "V": "void"}
ROW = re.compile(r"^(?P<cls>[\w.$]+)\s+(?P<method>\w+)\s+(?P<desc>\(\S*\)\S+)$")


class Native:
    def __init__(self, line_no, cls, method, descriptor):
        self.line_no, self.cls, self.method, self.descriptor = line_no, cls, method, descriptor
        args, self.result = descriptor[1:].split(")")
        self.args = split_descriptor(args, line_no)
        if len(split_descriptor(self.result, line_no)) != 1:
            raise SystemExit(f"line {line_no}: bad result type {self.result}")


def split_descriptor(text, line_no):
    types, i = [], 0
    while i < len(text):
        start = i
        while text[i] == "[":
            i += 1
        if text[i] == "L":
            end = text.find(";", i)
            if end < 0:
                raise SystemExit(f"line {line_no}: unterminated class type in {text}")
            i = end + 1
        elif text[i] in PRIMITIVES:
            i += 1
        else:
            raise SystemExit(f"line {line_no}: unknown type {text[i]!r} in {text}")
        types.append(text[start:i])
    return types


def java_type(t):
    dims = len(t) - len(t.lstrip("["))
    base = t[dims:]
    name = PRIMITIVES[base] if base in PRIMITIVES else base[1:-1].replace("/", ".").replace("$", ".")
    return name + "[]" * dims


def mangle(text):
    """The JNI escape of a name or signature part."""
    out = []
    for ch in text:
        if ch.isascii() and ch.isalnum():
            out.append(ch)
        elif ch in "./":
            out.append("_")
        elif ch == "_":
            out.append("_1")
        elif ch == ";":
            out.append("_2")
        elif ch == "[":
            out.append("_3")
        else:
            out.append("_0%04x" % ord(ch))
    return "".join(out)


def jni_name(native, overloaded):
    name = "Java_" + mangle(native.cls) + "_" + mangle(native.method)
    if overloaded:
        name += "__" + mangle("".join(native.args))
    return name


def argument_bytes(native):
    # JNIEnv* and the class or object reference, then 8 for long and double, 4 for the rest.
    return 8 + sum(8 if t in ("J", "D") else 4 for t in native.args)


def read_table(path):
    natives = []
    with open(path, encoding="utf-8") as table:
        for line_no, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = ROW.match(line)
            if not m:
                raise SystemExit(f"{path}:{line_no}: not 'class method descriptor': {line}")
            natives.append(Native(line_no, m["cls"], m["method"], m["desc"]))
    seen = set()
    for n in natives:
        key = (n.cls, n.method, n.descriptor)
        if key in seen:
            raise SystemExit(f"{path}:{n.line_no}: {n.cls}.{n.method}{n.descriptor} listed twice")
        seen.add(key)
    return natives


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def java_sources(natives):
    """One Java file per top-level class; nested classes become static member classes."""
    by_top = collections.OrderedDict()
    for n in natives:
        top, *nested = n.cls.split("$")
        by_top.setdefault(top, collections.OrderedDict()).setdefault(tuple(nested), []).append(n)
    files = {}
    for top, members in by_top.items():
        package, _, simple = top.rpartition(".")
        lines = ["// Generated from natives.table by natives_from_table.py: do not edit.",
                 f"package {package};", "", f"public final class {simple} {{",
                 f"    private {simple}() {{}}"]

        def methods(natives_of_class, indent):
            for n in natives_of_class:
                params = ", ".join(f"{java_type(t)} a{i}" for i, t in enumerate(n.args))
                lines.append(f"{indent}public static native {java_type(n.result)} {n.method}({params});")

        methods(members.get((), []), "    ")
        for nested, natives_of_class in members.items():
            if not nested:
                continue
            if len(nested) != 1:
                raise SystemExit(f"{top}: only one level of nesting is supported")
            lines += ["", f"    public static final class {nested[0]} {{",
                      f"        private {nested[0]}() {{}}"]
            methods(natives_of_class, "        ")
            lines.append("    }")
        lines += ["}", ""]
        files[os.path.join(*package.split("."), simple + ".java")] = "\n".join(lines)
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--table", required=True)
    parser.add_argument("--arch", required=True, choices=["x86", "x64"])
    parser.add_argument("--library", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    natives = read_table(args.table)
    counts = collections.Counter((n.cls, n.method) for n in natives)
    exports, def_lines = [], []
    for n in natives:
        name = jni_name(n, counts[(n.cls, n.method)] > 1)
        if args.arch == "x86":
            # The compiler names a stdcall function _name@N; the .def file refers to it
            # without the leading underscore, so a wrong N leaves it unresolved.
            symbol = f"{name}@{argument_bytes(n)}"
            exports.append("_" + symbol)
            def_lines.append(f"    _{symbol} = {symbol}")
        else:
            exports.append(name)
            def_lines.append(f"    {name}")
    if len(set(exports)) != len(exports):
        raise SystemExit("two natives map to the same export name")

    out = args.out
    write_if_changed(os.path.join(out, f"{args.library}.def"),
                     f"LIBRARY {args.library}.dll\nEXPORTS\n" + "\n".join(def_lines) + "\n")
    write_if_changed(os.path.join(out, "exports.txt"), "\n".join(sorted(exports)) + "\n")
    sources = java_sources(natives)
    paths = []
    for relative, text in sources.items():
        path = os.path.join(out, "java", relative)
        write_if_changed(path, text)
        paths.append(path)
    write_if_changed(os.path.join(out, "java-sources.txt"), "\n".join(sorted(paths)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
