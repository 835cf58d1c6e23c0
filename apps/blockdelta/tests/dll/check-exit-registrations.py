#!/usr/bin/env python3
"""Fails when an object of the library registers a function to run at exit.

A static object with a destructor, at namespace scope or inside a function, makes its object
file call atexit. mingw's DLL runtime runs what was registered so at every DLL_PROCESS_DETACH,
the process's exit included, where the other threads were stopped in the middle of whatever
they did: nothing of the library may run there.

usage: check-exit-registrations.py NM FILE...   (object files and static libraries)
"""
import subprocess
import sys

REGISTRARS = {"atexit", "__cxa_atexit", "_onexit", "__dllonexit", "at_quick_exit"}


def main():
    # A target's objects come as one CMake list.
    nm, files = sys.argv[1], [f for arg in sys.argv[2:] for f in arg.split(";") if f]
    if not files:
        sys.exit("usage: check-exit-registrations.py NM FILE...")
    listing = subprocess.run([nm, "-A", "-u", *files], check=True, capture_output=True, text=True).stdout
    objects = set()
    registering = set()
    for line in listing.splitlines():
        where, _, symbol = line.rpartition(" ")
        where = where.split(": ")[0].strip()
        objects.add(where)
        # 32-bit names carry a leading underscore.
        if symbol in REGISTRARS or symbol[1:] in REGISTRARS:
            registering.add(where)
    for where in sorted(registering):
        print(f"{where} registers a function to run at exit (a static object with a destructor)")
    if registering:
        sys.exit(1)
    print(f"{len(objects)} objects: none registers a function to run at exit")


if __name__ == "__main__":
    main()
