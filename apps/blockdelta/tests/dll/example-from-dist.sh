#!/usr/bin/env bash
# Builds docs/examples/blockdelta_example.c as an integrator does, from the installed x64
# tree alone (blockdelta.h and the import library beside blockdelta.dll), then runs the
# example's tests over that program under Wine, beside the images and the stand-in
# vssapi.dll as the build-tree example runs.
#   example-from-dist.sh <build tree> <source root> <e2e folder> <C compiler> <linker> <emulator...>
# <linker> is "mingw" (the C compiler links, as with mingw-w64) or "lld-link" (lld-link in
# Microsoft's mode, after a check that the import library is of the kind Microsoft's tools
# write).
set -euo pipefail
tree=$1 source=$2 e2e=$3 cc=$4 linker=$5
shift 5

work="$e2e/from-dist-$linker"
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
case $linker in
  mingw)
    (cd "$work" && "$cc" -Wall -I dist-x64 -L dist-x64 -o run/blockdelta_example.exe \
      blockdelta_example.c -l:blockdelta.lib)
    ;;
  lld-link)
    python3 "$source/apps/blockdelta/tests/dll/check-import-library.py" \
      "$work/dist-x64/blockdelta.lib" "$source/apps/blockdelta/dll/blockdelta.def"
    # No Microsoft C run time exists here: mingw-w64's startup object and libraries stand
    # in for it, each named, and nothing else joins the link (/nodefaultlib, no LIB). They
    # ask for the image base by GNU ld's name, __image_base__; lld-link calls it __ImageBase.
    startup=$("$cc" -print-file-name=crt2.o)
    runtime=()
    for library in libmingw32.a libgcc.a libmingwex.a libmsvcrt.a libkernel32.a; do
      runtime+=("$("$cc" -print-file-name=$library)")
    done
    (cd "$work" && set -x && "$cc" -Wall -I dist-x64 -c blockdelta_example.c &&
      env -u LIB lld-link /nologo /machine:x64 /subsystem:console /entry:mainCRTStartup /nodefaultlib \
        /alternatename:__image_base__=__ImageBase /out:run/blockdelta_example.exe \
        "$startup" blockdelta_example.o dist-x64/blockdelta.lib "${runtime[@]}")
    ;;
  *)
    echo "unknown linker $linker" >&2
    exit 2
    ;;
esac

cp "$work/dist-x64/blockdelta.dll" "$e2e/vssapi.dll" "$e2e/blockdelta_example_tests.exe" "$work/run/"
ln -s "$e2e/images" "$work/run/images"
exec "$@" "$work/run/blockdelta_example_tests.exe"
