#!/usr/bin/env python3
"""Fails unless an import library is of the kind Microsoft's tools write for a .def file:
every member a short import (an import header, Sig1 0x0000 and Sig2 0xFFFF, then the
symbol's and the DLL's names) for an x64 DLL of the .def's LIBRARY name, the imported names
exactly the .def's exports, and beside them only the three import-descriptor objects that
every such library carries (Microsoft's linker starts the DLL's import table from them).
Prints one line per member.

usage: check-import-library.py <library> <def file>
"""
import struct
import sys

ARCHIVE_MAGIC = b"!<arch>\n"
MEMBER_HEADER = 60  # name 16, date 12, uid 6, gid 6, mode 8, size 10, end marker 2
MACHINE_X64 = 0x8664

# The import header of a short import, 20 bytes:
#   Sig1 2, Sig2 2, Version 2, Machine 2, TimeDateStamp 4, SizeOfData 4, OrdinalOrHint 2,
#   Type (bits 0-1) and NameType (bits 2-4) 2; then the symbol's name and the DLL's name,
#   each ending with a NUL.
IMPORT_HEADER = struct.Struct("<HHHHIIHH")
IMPORT_TYPES = {0: "code", 1: "data", 2: "const"}
NAME_ORDINAL, NAME_NAME, NAME_NOPREFIX, NAME_UNDECORATE = 0, 1, 2, 3

# A COFF object's file header, 20 bytes: Machine 2, NumberOfSections 2, TimeDateStamp 4,
# PointerToSymbolTable 4, NumberOfSymbols 4, SizeOfOptionalHeader 2, Characteristics 2.
COFF_HEADER = struct.Struct("<HHIIIHH")
# A symbol, 18 bytes: Name 8 (or 4 zero bytes and an offset into the string table), Value 4,
# SectionNumber 2, Type 2, StorageClass 1, NumberOfAuxSymbols 1.
COFF_SYMBOL = struct.Struct("<8sIhHBB")
STORAGE_EXTERNAL = 2


def members(data):
    """(name, bytes) of every member but the archive's own symbol and name tables."""
    if not data.startswith(ARCHIVE_MAGIC):
        raise ValueError("not an archive")
    at, long_names = len(ARCHIVE_MAGIC), b""
    while at + MEMBER_HEADER <= len(data):
        header = data[at:at + MEMBER_HEADER]
        if header[58:60] != b"`\n":
            raise ValueError(f"bad member header at {at}")
        name, size = header[:16].rstrip(b" "), int(header[48:58])
        body = data[at + MEMBER_HEADER:at + MEMBER_HEADER + size]
        if len(body) != size:
            raise ValueError(f"member at {at} runs past the end")
        at += MEMBER_HEADER + size + (size & 1)
        if name in (b"/", b"/SYM64/"):
            continue
        if name == b"//":
            long_names = body
            continue
        if name.startswith(b"/") and name[1:].isdigit():
            start = int(name[1:])
            name = long_names[start:long_names.index(b"\n", start)]
        yield name.rstrip(b"/").decode("ascii", "replace"), body


def short_import(body):
    """(machine, type, name type, symbol, dll) of a short import, or None for any other member."""
    if len(body) < IMPORT_HEADER.size:
        return None
    sig1, sig2, _, machine, _, size, _, kinds = IMPORT_HEADER.unpack_from(body)
    if sig1 != 0 or sig2 != 0xFFFF:
        return None
    names = body[IMPORT_HEADER.size:IMPORT_HEADER.size + size].split(b"\0")
    if len(names) < 3:
        raise ValueError("short import without its two names")
    return machine, kinds & 3, (kinds >> 2) & 7, names[0].decode(), names[1].decode()


def imported_name(symbol, name_type):
    """The name the loader looks up in the DLL, as the import's name type derives it."""
    if name_type == NAME_NAME:
        return symbol
    stripped = symbol.lstrip("?@_") if name_type in (NAME_NOPREFIX, NAME_UNDECORATE) else None
    if name_type == NAME_UNDECORATE:
        stripped = stripped.split("@")[0]
    return stripped


def defined_symbols(body):
    """(machine, external symbols defined) of a COFF object."""
    machine, _, _, table, count, _, _ = COFF_HEADER.unpack_from(body)
    strings = table + count * COFF_SYMBOL.size
    defined, index = [], 0
    while index < count:
        raw, _, section, _, storage, aux = COFF_SYMBOL.unpack_from(body, table + index * COFF_SYMBOL.size)
        if raw[:4] == b"\0\0\0\0":
            offset = strings + struct.unpack_from("<I", raw, 4)[0]
            raw = body[offset:body.index(b"\0", offset)]
        if storage == STORAGE_EXTERNAL and section > 0:
            defined.append(raw.rstrip(b"\0").decode("ascii", "replace"))
        index += 1 + aux
    return machine, defined


def read_def(path):
    """(DLL name, {export: type}) of a .def file."""
    dll, exports, in_exports = None, {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split(";")[0].split()
            if not words:
                continue
            if words[0] == "LIBRARY":
                dll = words[1].strip('"')
            elif words[0] == "EXPORTS":
                in_exports = True
            elif in_exports:
                exports[words[0].split("=")[0]] = "data" if "DATA" in words[1:] else "code"
    return dll, exports


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, def_file = sys.argv[1:]
    dll, expected = read_def(def_file)
    base = dll.rsplit(".", 1)[0]
    descriptors = {f"__IMPORT_DESCRIPTOR_{base}", "__NULL_IMPORT_DESCRIPTOR", f"\x7f{base}_NULL_THUNK_DATA"}

    with open(library, "rb") as f:
        data = f.read()
    problems, imported, found_descriptors = [], {}, []
    for name, body in members(data):
        entry = short_import(body)
        if entry is None:
            machine, defined = defined_symbols(body) if len(body) >= COFF_HEADER.size else (None, [])
            shown = " ".join(d.encode("unicode_escape").decode() for d in defined) or "nothing"
            print(f"{name}: object, machine {machine:#06x}, defines {shown}"
                  if machine is not None else f"{name}: {len(body)} bytes, neither short import nor object")
            if machine == MACHINE_X64 and len(defined) == 1 and defined[0] in descriptors:
                found_descriptors += defined
            else:
                problems.append(f"member {name} is not a short import")
            continue
        machine, kind, name_type, symbol, target = entry
        import_name = imported_name(symbol, name_type)
        print(f"{name}: short import, machine {machine:#06x}, {IMPORT_TYPES.get(kind, kind)}, "
              f"symbol {symbol} -> {target}!{import_name if import_name is not None else 'by ordinal'}")
        if machine != MACHINE_X64:
            problems.append(f"{symbol}: machine {machine:#06x}, not x64")
        if target != dll:
            problems.append(f"{symbol}: imported from {target}, not {dll}")
        if import_name is None:
            problems.append(f"{symbol}: imported by ordinal")
        elif import_name in imported:
            problems.append(f"{import_name} imported twice")
        else:
            imported[import_name] = IMPORT_TYPES.get(kind, kind)

    problems += [f"import descriptor {d!r} missing" for d in sorted(descriptors - set(found_descriptors))]
    problems += [f"import descriptor {d!r} more than once" for d in sorted(descriptors)
                 if found_descriptors.count(d) > 1]
    problems += [f"export {n} of the .def not imported" for n in sorted(expected.keys() - imported.keys())]
    problems += [f"{n} imported but not an export of the .def" for n in sorted(imported.keys() - expected.keys())]
    problems += [f"{n} imported as {imported[n]}, the .def says {expected[n]}"
                 for n in sorted(expected.keys() & imported.keys()) if imported[n] != expected[n]]
    for problem in problems:
        print(f"{library}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{library}: {len(imported)} short imports from {dll}, the exports of {def_file}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
