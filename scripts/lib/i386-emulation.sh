# 32-bit Windows programs on an x86_64 machine that cannot run 32-bit code: Debian's 32-bit
# Wine, its i386 ELF binaries handed by the kernel's binfmt_misc to QEMU's qemu-i386.
# Sourced after common.sh, by scripts/setup (which prepares it) and scripts/test (which
# checks it before the 32-bit tests).
#
# Bookworm's own QEMU (7.2) treats MAP_FIXED_NOREPLACE as a hint, and 32-bit Wine then ends
# after about a minute with "failed to map the shared user data: c0000018". QEMU 10 from
# bookworm-backports works: its qemu-user package is downloaded from that suite and only its
# qemu-i386 is unpacked into the dependency cache, so the system's packages stay as they are.

# The registration's name, and the i386 ELF header it matches (executables and shared
# objects, any OS/ABI), as QEMU's own binfmt configuration writes it.
i386_binfmt_name=agent-qemu-i386
i386_binfmt_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_binfmt_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
i386_binfmt_dir=/proc/sys/fs/binfmt_misc
i386_wine_loader=/usr/lib/wine/wine
qemu_suite=bookworm-backports
qemu_min_major=10

# The cached qemu-i386 (newest first when several are cached); fails when there is none.
cached_qemu_i386() {
  local found
  found=$(ls -1d "$DEPS_CACHE"/qemu-*/qemu-i386 2>/dev/null | sort -V -r | head -1)
  [ -n "$found" ] && [ -x "$found" ] && printf '%s\n' "$found"
}

# Downloads qemu-user from bookworm-backports (apt's own download, no install) and keeps only
# its qemu-i386, unless a cached one is there already.
ensure_qemu_i386() {
  cached_qemu_i386 >/dev/null && return 0
  local work deb version dest
  work=$(mktemp -d)
  # apt's download runs as its own user, which must be able to write here.
  ! id _apt >/dev/null 2>&1 || chown _apt "$work"
  log "downloading qemu-user from $qemu_suite (for qemu-i386)"
  (cd "$work" && apt-get download -qq "qemu-user/$qemu_suite") || { rm -rf "$work"; return 1; }
  # Callers test this function's status, which turns set -e off inside it: each step is checked.
  deb=$(ls "$work"/qemu-user_*.deb) && version=$(dpkg-deb -f "$deb" Version) || { rm -rf "$work"; return 1; }
  version=${version#*:}
  dest="$DEPS_CACHE/qemu-$version"
  rm -rf "$dest.tmp" && mkdir -p "$dest.tmp" || { rm -rf "$work"; return 1; }
  if ! dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dest.tmp" --strip-components=3 ./usr/bin/qemu-i386; then
    rm -rf "$work" "$dest.tmp"
    return 1
  fi
  rm -rf "$work" "$dest"
  mv "$dest.tmp" "$dest" || return 1
  log "qemu-i386 $version in $dest"
}

# The interpreter the registration names, when it is registered and enabled with the F flag
# (the kernel opens the interpreter once, at registration, so it serves every mount
# namespace and outlives a removed cache).
_registered_interpreter() {
  local entry="$i386_binfmt_dir/$i386_binfmt_name"
  [ -r "$entry" ] || return 1
  grep -qx enabled "$entry" && grep -q '^flags:.*F' "$entry" || return 1
  sed -n 's/^interpreter //p' "$entry"
}

# Mounts binfmt_misc when needed and registers the cached qemu-i386 for i386 ELF programs,
# again when the registration is missing (it does not survive a reboot) or names another
# interpreter. Says what is missing and fails when it cannot.
ensure_i386_binfmt() {
  local qemu current
  qemu=$(cached_qemu_i386) || { echo "no qemu-i386 in $DEPS_CACHE (scripts/setup downloads it from $qemu_suite)" >&2; return 1; }
  if [ ! -e "$i386_binfmt_dir/register" ]; then
    if ! grep -qw binfmt_misc /proc/filesystems; then
      echo "this kernel has no binfmt_misc (not in /proc/filesystems), which hands i386 programs to qemu-i386" >&2
      return 1
    fi
    mount -t binfmt_misc binfmt_misc "$i386_binfmt_dir" 2>/dev/null || {
      echo "binfmt_misc could not be mounted at $i386_binfmt_dir (needs root, and a container needs to be privileged)" >&2
      return 1
    }
  fi
  current=$(_registered_interpreter) || current=
  [ "$current" != "$qemu" ] || return 0
  if [ -e "$i386_binfmt_dir/$i386_binfmt_name" ]; then
    echo -1 > "$i386_binfmt_dir/$i386_binfmt_name" 2>/dev/null || true
  fi
  log "registering $qemu for i386 programs (binfmt_misc, $i386_binfmt_name)"
  printf ':%s:M::%s:%s:%s:F' "$i386_binfmt_name" "$i386_binfmt_magic" "$i386_binfmt_mask" "$qemu" \
    > "$i386_binfmt_dir/register" 2>/dev/null || {
    echo "binfmt_misc refused the registration of $qemu for i386 programs (needs root)" >&2
    return 1
  }
  [ "$(_registered_interpreter)" = "$qemu" ] || { echo "the binfmt_misc registration of $qemu did not take" >&2; return 1; }
}

# Whether 32-bit Windows programs can run here: names what is missing and fails when they
# cannot. Registers the emulator again when the registration is gone.
i386_emulation_ready() {
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    echo "wine32:i386 is not installed (scripts/setup installs it)" >&2
    return 1
  fi
  ensure_i386_binfmt || return 1
  local qemu version
  qemu=$(cached_qemu_i386)
  version=$("$qemu" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  if [ -z "$version" ] || ((version < qemu_min_major)); then
    echo "$qemu is not QEMU $qemu_min_major or newer (32-bit Wine needs it; remove it and run scripts/setup)" >&2
    return 1
  fi
  # The 32-bit loader itself, through the registration: another registration made later for
  # i386 programs (binfmt_misc asks the newest first) would take them over.
  if ! "$i386_wine_loader" --version >/dev/null 2>&1; then
    echo "$i386_wine_loader (an i386 program) does not run through $qemu: check $i386_binfmt_dir for another i386 registration" >&2
    return 1
  fi
}
