#!/usr/bin/env bash
# Builds docs/examples/blockdelta_example.c as an integrator does, from the installed x64
# tree alone (blockdelta.h and the import library beside blockdelta.dll), then runs the
# example's tests over that program under Wine, beside the images and the stand-in
# vssapi.dll as the build-tree example runs.
#   example-from-dist.sh <build tree> <source root> <e2e folder> <C compiler> <emulator...>
set -euo pipefail
tree=$1 source=$2 e2e=$3 cc=$4
shift 4

work="$e2e/from-dist"
rm -rf "$work"
mkdir -p "$work/run"
# Exactly what scripts/build puts into dist/x64.
cmake --install "$tree" --prefix "$work/dist-x64" >/dev/null
for file in blockdelta.dll blockdelta.h blockdelta.lib; do
  [ -f "$work/dist-x64/$file" ] || { echo "dist/x64 lacks $file" >&2; exit 1; }
done

# The source is compiled from a folder of its own, so that no header can come from
# beside it or from the source tree; the import library is named, so that the linker
# cannot fall back on linking against the DLL itself.
cp "$source/docs/examples/blockdelta_example.c" "$work/"
(cd "$work" && "$cc" -Wall -I dist-x64 -L dist-x64 -o run/blockdelta_example.exe \
  blockdelta_example.c -l:blockdelta.lib)

cp "$work/dist-x64/blockdelta.dll" "$e2e/vssapi.dll" "$e2e/blockdelta_example_tests.exe" "$work/run/"
ln -s "$e2e/images" "$work/run/images"
exec "$@" "$work/run/blockdelta_example_tests.exe"
