#!/bin/sh
# Checks a kernel image: native subsystem, entry DriverEntry, imports from ntoskrnl.exe
# (and hal.dll) only, no exports.
# usage: check_kernel_image.sh <objdump> <image>
set -eu
objdump=$1
image=$2
headers=$("$objdump" -p "$image")
fail() { echo "check_kernel_image: $image: $*" >&2; exit 1; }

echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0+1[[:space:]]+\(Native\)' || fail "subsystem is not native"
entry=$(echo "$headers" | awk '/^AddressOfEntryPoint/ {print $2}')
entry_symbol=$("$objdump" -t "$image" | awk -v e="$entry" '
  /\(sec/ && $NF == "DriverEntry" { found = 1 } END { exit !found }' && echo yes || echo no)
[ "$entry_symbol" = yes ] || fail "no DriverEntry symbol"
start=$("$objdump" -f "$image" | awk '/start address/ {print $3}')
driver_entry=$("$objdump" -t "$image" | awk '$NF == "DriverEntry" {print $(NF-1)}' | head -1)
[ -n "$driver_entry" ] || fail "DriverEntry not in the symbol table"
[ "$((start))" -eq "$((0x$driver_entry + $("$objdump" -p "$image" | awk '/^ImageBase/ {print "0x"$2}')))" ] \
  || fail "entry point $start is not DriverEntry"

dlls=$(echo "$headers" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
[ -n "$dlls" ] || fail "imports nothing"
for dll in $dlls; do
  case $dll in
    ntoskrnl.exe|hal.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done
if echo "$headers" | grep -q '^\[Ordinal/Name Pointer\] Table'; then
  exports=$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | tail -n +2 | grep -v '^$' || true)
  [ -z "$exports" ] || fail "exports: $exports"
fi
echo "$image: native, entry DriverEntry, imports from: $(echo $dlls)"
