#!/bin/sh
# Checks a kernel image: native subsystem, entry point at DriverEntry, imports from
# ntoskrnl.exe (and hal.dll) only, nothing exported, a correct PE checksum, and code
# outside the pageable section PAGE only where it must stay resident or runs at load.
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

# The checksum field of the optional header (88 bytes into the PE header) against the sum of
# the image's 16-bit words without it, folded to 16 bits, plus the image's length.
pe=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
field=$((pe + 88))
stored=$(od -An -tu4 -j"$field" -N4 "$image" | tr -d ' ')
computed=$(od -An -v -tu2 -w2 "$image" | awk -v skip=$((field / 2)) -v size="$(wc -c <"$image")" '
  NR - 1 == skip || NR - 1 == skip + 1 { next }
  { sum += $1; sum = sum % 65536 + int(sum / 65536) }
  END { print sum + size }')
[ "$stored" -ne 0 ] || fail "carries no PE checksum"
[ "$stored" -eq "$computed" ] || fail "PE checksum $(printf %08x "$stored"), but the image sums to $(printf %08x "$computed")"

# Code runs from PAGE at PASSIVE_LEVEL and may be paged out between requests. Outside it
# only: what runs at DISPATCH_LEVEL or while an exception is dispatched (the completion
# routine and the exception guard), the entry that runs once at load, the import thunks,
# and the linker's constructor lists.
resident="query_completed AgentdrvCallGuarded AgentdrvGuardFilter"
load_time="DriverEntry RestrictDeviceToAdministrators"
linker_lists="__CTOR_LIST__ ___CTOR_LIST__ __DTOR_LIST__ ___DTOR_LIST__"
imports=$(echo "$headers" | awk '/DLL Name:/ {dll = 1} dll && /^\t[0-9a-f]+\t +[0-9]+ / {print $3}')
# Sections as the symbol table numbers them (from 1): PAGE, and every one that holds code.
page=$("$objdump" -h "$image" | awk '$2 == "PAGE" {print $1 + 1}')
[ -n "$page" ] || fail "has no PAGE section"
code_sections=$("$objdump" -h "$image" | awk '$1 ~ /^[0-9]+$/ {number = $1 + 1} /CODE/ {print number}')
# Each symbol of a code section, but the sections' own: its name and where it lies.
code=$("$objdump" -t "$image" | awk -v page="$page" -v code_sections=" $(echo $code_sections) " '
  /^\[ *[0-9]+\]\(sec +[0-9]+\)/ {
    section = $0
    sub(/^\[ *[0-9]+\]\(sec +/, "", section)
    sub(/\).*/, "", section)
    if (index(code_sections, " " section " ") && $NF !~ /^\./ && $NF != "PAGE")
      print $NF, (section == page ? "PAGE" : "outside")
  }')
for routine in $resident; do
  echo "$code" | grep -q "^$routine " || fail "has no $routine"
  ! echo "$code" | grep -q "^$routine PAGE$" || fail "$routine must stay resident, but lies in PAGE"
done
for routine in DispatchDeviceControl AnswerDeviceControl EnumerateOpenFiles; do
  echo "$code" | grep -q "^$routine PAGE$" || fail "$routine is not in PAGE"
done
outside=$(echo "$code" | awk '$2 != "PAGE" {print $1}')
allowed=" $resident $load_time $linker_lists $(echo $imports) "
for routine in $outside; do
  case $allowed in
    *" $routine "*) ;;
    *) fail "$routine lies outside PAGE: mark it pageable, or name it here if it must stay resident" ;;
  esac
done

echo "$image: native, entry DriverEntry, imports from: $(echo $dlls), PE checksum $(printf %08x "$stored")," \
  "resident code: $(echo $outside | wc -w) routines and thunks"
