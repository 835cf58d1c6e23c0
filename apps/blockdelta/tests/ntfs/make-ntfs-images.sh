#!/usr/bin/env bash
# Writes the NTFS images that the reader's tests read back, with the source of every file
# copied in beside them:
#   make-ntfs-images.sh OUTDIR  ->  OUTDIR/plain.img, OUTDIR/compressed.img, OUTDIR/src/*
# plain.img: a resident file, a contiguous file, a file in 10 fragments, a sparse file, a
#   file inside $Extend (a path two levels deep) and 30 files with long names, which push
#   the root index into INDX records below its root.
# compressed.img: made with compression on, so copied files are stored LZNT1-compressed.
set -eu  # no pipefail: "yes | head" ends yes with SIGPIPE
out=$1
rm -rf "$out"
mkdir -p "$out/src"
src=$out/src

inode() { ntfsinfo -F "$2" "$1" | awk '/Dumping Inode/{print $3; exit}'; }

truncate -s 8M "$out/plain.img"
mkntfs -F -f -q "$out/plain.img" >/dev/null 2>&1
printf 'hello ntfs\n' >"$src/small.txt"
head -c 100000 /dev/urandom >"$src/random.bin"
head -c 8192 /dev/urandom >"$src/seed"
ntfscp -q "$out/plain.img" "$src/small.txt" /small.txt
ntfscp -q "$out/plain.img" "$src/random.bin" /random.bin
ntfscp -q "$out/plain.img" "$src/random.bin" '/$Extend/inner.bin'

# Two files grown a cluster at a time in turn lie in alternating clusters; copying real
# data over one keeps its fragments.
ntfscp -q "$out/plain.img" "$src/seed" /fragmented.bin
ntfscp -q "$out/plain.img" "$src/seed" /neighbour.bin
for i in $(seq 2 11); do
  ntfsfallocate -o $((i * 4096)) -l 4096 "$out/plain.img" /fragmented.bin >/dev/null 2>&1
  ntfsfallocate -o $((i * 4096)) -l 4096 "$out/plain.img" /neighbour.bin >/dev/null 2>&1
done
head -c $((12 * 4096)) /dev/urandom >"$src/fragmented.bin"
ntfscp -q "$out/plain.img" "$src/fragmented.bin" /fragmented.bin

# Extending a file past its data leaves a hole: 8192 bytes of data, then zeros.
ntfscp -q "$out/plain.img" "$src/seed" /sparse.bin
ntfstruncate "$out/plain.img" "$(inode "$out/plain.img" /sparse.bin)" 0x80 "" 300000 >/dev/null 2>&1
cp "$src/seed" "$src/sparse.bin"
truncate -s 300000 "$src/sparse.bin"

long=$(printf 'n%.0s' $(seq 1 200))
for i in $(seq -w 1 30); do
  printf 'file %s\n' "$i" >"$src/long$i"
  ntfscp -q "$out/plain.img" "$src/long$i" "/${long}$i"
done

truncate -s 8M "$out/compressed.img"
mkntfs -F -f -q -C "$out/compressed.img" >/dev/null 2>&1
yes 'a line of text that compresses well, again and again' | head -c 300000 >"$src/text.txt"
# Compressible and incompressible stretches in turn: some units stored, some compressed.
for i in 1 2 3; do
  head -c 65536 /dev/urandom
  yes "unit $i" | head -c 70000
done >"$src/mixed.bin"
ntfscp -q "$out/compressed.img" "$src/text.txt" /text.txt
ntfscp -q "$out/compressed.img" "$src/mixed.bin" /mixed.bin
ntfscp -q "$out/compressed.img" "$src/random.bin" /random.bin

# Fuzzing seeds: the first 64 records of each image's master file table.
mkdir -p "$out/seeds"
for image in plain compressed; do
  python3 - "$out/$image.img" "$out/seeds/$image-mft" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
sector, per_cluster = struct.unpack_from("<HB", data, 11)
lcn = struct.unpack_from("<Q", data, 48)[0]
start = lcn * sector * per_cluster
open(sys.argv[2], "wb").write(data[start:start + 64 * 1024])
PY
done
