#!/usr/bin/env bash
# Writes the pair that blockdelta_first_walk measures: a 1 GiB NTFS volume as a start and an
# end shadow copy would show it, with a few MiB changed between them the way a user's day
# changes a volume (a file rewritten in place, a mailbox grown, new files), and what a diff
# area would record about every 16 KiB unit:
#   make-first-walk-pair.sh OUTDIR  ->  OUTDIR/start.img, OUTDIR/end.img, OUTDIR/units.txt
# The images are sparse (about 25 MiB each on disk).
# units.txt holds ranges of units, one "<kind> <first> <end>" a line: "listed" units held
# data at the start and differ at the end (the start store saved them); "free-start" and
# "free-end" units are all zeros in that image (free, so never saved).
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Deterministic contents that do not compress, each file's bytes seeded by its name.
python3 - "$work" <<'EOF'
import hashlib, os, sys
sizes = {"doc1": 700000, "doc2": 1400000, "doc3": 2100000, "doc4": 2800000, "doc5": 3500000, "doc6": 4200000,
         "mailbox": 3000000,
         "mailbox2": 4200000,  # the mailbox grown and rewritten
         "doc3b": 2100000,     # doc3 rewritten, same size
         "report": 1300000,    # new
         "note": 9000}         # new, small
for name, n in sizes.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(hashlib.shake_256(name.encode()).digest(n))
EOF

rm -f "$out/start.img" "$out/end.img" "$out/units.txt"
truncate -s 1G "$out/start.img"
mkntfs -F -f -q -L data "$out/start.img" >/dev/null 2>&1
for i in 1 2 3 4 5 6; do
  ntfscp -q "$out/start.img" "$work/doc$i" "doc$i.bin"
done
ntfscp -q "$out/start.img" "$work/mailbox" mailbox.pst

cp --sparse=always "$out/start.img" "$out/end.img"
ntfscp -q "$out/end.img" "$work/mailbox2" mailbox.pst
ntfscp -q "$out/end.img" "$work/doc3b" doc3.bin
ntfscp -q "$out/end.img" "$work/report" report.bin
ntfscp -q "$out/end.img" "$work/note" note.txt

python3 - "$out/start.img" "$out/end.img" "$out/units.txt" <<'EOF'
import os, sys
unit = 16384
start, end, listing = sys.argv[1:4]

def data_units(fd, size):
    # The units where the sparse image holds data; the holes read as zeros.
    units, pos = set(), 0
    while pos < size:
        try:
            d = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError:
            break
        h = os.lseek(fd, d, os.SEEK_HOLE)
        units.update(range(d // unit, (h + unit - 1) // unit))
        pos = h
    return units

size = os.path.getsize(start)
units = size // unit
fds = [os.open(p, os.O_RDONLY) for p in (start, end)]
touched = data_units(fds[0], size) | data_units(fds[1], size)
zero = bytes(unit)
free = [set(range(units)) - touched, set(range(units)) - touched]
listed = set()
for u in sorted(touched):
    chunks = [os.pread(fd, unit, u * unit) for fd in fds]
    for i in (0, 1):
        if chunks[i] == zero:
            free[i].add(u)
    if chunks[0] != chunks[1] and chunks[0] != zero:
        listed.add(u)

def ranges(kind, members):
    out, run = [], None
    for u in sorted(members):
        if run and run[1] == u:
            run[1] = u + 1
        else:
            if run:
                out.append(run)
            run = [u, u + 1]
    if run:
        out.append(run)
    return [f"{kind} {a} {b}\n" for a, b in out]

with open(listing, "w") as f:
    f.writelines(ranges("listed", listed) + ranges("free-start", free[0]) + ranges("free-end", free[1]))
changed = listed | (free[0] - free[1])
print(f"{len(changed)} changed units of 16 KiB: {len({u // 4 for u in changed})} blocks at 64 KiB, "
      f"{len(changed) * 4} at 4 KiB")
EOF
