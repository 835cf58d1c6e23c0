#!/usr/bin/env bash
# Writes two NTFS images of one volume, as a start and an end shadow copy would show it:
#   make-ntfs-pair.sh OUTDIR     ->  OUTDIR/start.img, OUTDIR/end.img
# Between the two, a file is rewritten in place, a file is rewritten with the same bytes, a
# new file takes free space, and the volume's metadata changes with them. The volume size is
# not a multiple of 16 KiB, so its last unit and block are partial.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Deterministic file contents: n bytes of a pattern seeded by a word.
content() { # name bytes seed
  python3 -c 'import sys,hashlib
n=int(sys.argv[2]); seed=sys.argv[3].encode(); out=bytearray(); i=0
while len(out)<n:
    out+=hashlib.sha256(seed+str(i).encode()).digest(); i+=1
open(sys.argv[1],"wb").write(out[:n])' "$work/$1" "$2" "$3"
}

size=$((16 * 1024 * 1024 + 20 * 1024))
rm -f "$out/start.img" "$out/end.img"
truncate -s "$size" "$out/start.img"
mkntfs -F -f -q "$out/start.img" >/dev/null 2>&1
content rewritten 200000 first
content same 90000 same
content kept 50000 kept
ntfscp -q "$out/start.img" "$work/rewritten" rewritten.bin
ntfscp -q "$out/start.img" "$work/same" same.bin
ntfscp -q "$out/start.img" "$work/kept" kept.bin

cp "$out/start.img" "$out/end.img"
content rewritten2 200000 second
content fresh 300000 fresh
ntfscp -q "$out/end.img" "$work/rewritten2" rewritten.bin
ntfscp -q "$out/end.img" "$work/same" same.bin
ntfscp -q "$out/end.img" "$work/fresh" fresh.bin
# The rewritten file's bytes, for tests that find where it lies on the volume.
cp "$work/rewritten2" "$out/rewritten.bin"
