#!/bin/sh
# Checks a kernel image: native subsystem, entry point at DriverEntry, imports from
# ntoskrnl.exe (and hal.dll) only, nothing exported.
# usage: check_kernel_image.sh <objdump> <image>
set -eu
objdump=$1
image=$2
nm=$(dirname "$objdump")/$(basename "$objdump" | sed 's/objdump$/nm/')
headers=$("$objdump" -p "$image")
fail() { echo "check_kernel_image: $image: $*" >&2; exit 1; }

echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0+1[[:space:]]+\(NT native\)' || fail "subsystem is not native"

start=$("$objdump" -f "$image" | awk '/start address/ {print $3}')
entry=$("$nm" "$image" | awk '$3 == "DriverEntry" {print "0x" $1}')
[ -n "$entry" ] || fail "no DriverEntry"
[ "$((start))" -eq "$((entry))" ] || fail "entry point $start is not DriverEntry ($entry)"

dlls=$(echo "$headers" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
[ -n "$dlls" ] || fail "imports nothing"
for dll in $dlls; do
  case $dll in
    ntoskrnl.exe|hal.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done
exported=$(echo "$headers" | awk '/Export Address Table[[:space:]]+[0-9a-fA-F]+$/ {print $NF; exit}')
[ -z "$exported" ] || [ "$((0x$exported))" -eq 0 ] || fail "exports $((0x$exported)) symbol(s)"
echo "$image: native, entry DriverEntry, imports from: $(echo $dlls)"
