# Environment for running Windows programs under Wine 8; sourced.
# usage: . env.sh <prefix-folder> [win64|win32]       (default win64)
# A win32 prefix runs 32-bit programs through Debian's 32-bit Wine, whose i386 loader runs
# under qemu-i386 (scripts/lib/i386-emulation.sh). Both kinds use the 64-bit server, as
# Debian's own wineserver script does: it serves a 32-bit prefix, natively.
export WINEPREFIX=$(realpath -m "$1")
export WINEARCH=${2:-win64}
case $WINEARCH in
  win64) export WINELOADER=/usr/lib/wine/wine64 ;;
  win32) export WINELOADER=/usr/lib/wine/wine ;;
  *) echo "env.sh: unknown Wine architecture $WINEARCH (win64 or win32)" >&2; return 1 ;;
esac
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=${WINEDEBUG:--all}
# winemenubuilder off: the first process of every wineserver runs wineboot, which starts
# winemenubuilder, which starts the prefix's desktop; that desktop would end again a moment
# later, while the test session's desktop holder joins it (see session.sh). The program only
# writes Linux menu entries for Windows shortcuts, which no test needs.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Every Wine program starts through wine_launch, without address randomization. Debian's wine64
# has no preloader to reserve the low address space: the loader is linked at 0x7d000000, and
# Linux puts the program break of such a program anywhere up to 1 GiB past its end. About one
# start in 1,500 the C heap then covers 0x7ffe0000, where Wine must map the shared user data,
# and the process ends with exit status 1 before its first line ("failed to map the shared
# user data: c0000018", hidden by WINEDEBUG=-all). Without randomization the break stays right
# behind the loader. Processes that a program starts inherit the setting.
wine_launch=(setarch "$(uname -m)" --addr-no-randomize "$WINELOADER")

# Creates the prefix once (about 16 s; a win32 one, emulated, about 12 to 30 s); concurrent
# callers wait for the first one.
wine_prefix_ready() {
  [ -f "$WINEPREFIX/.agent-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.agent-ready" ]; then
      DISPLAY= "${wine_launch[@]}" wineboot -i >/dev/null 2>&1 || true
      # A crashing program must end with a failure, not wait at a dialog.
      DISPLAY= "${wine_launch[@]}" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wine prefix setup failed: $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.agent-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
