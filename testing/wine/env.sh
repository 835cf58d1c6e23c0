# Environment for running Windows programs under Wine 8 (64-bit only); sourced.
# usage: . env.sh <prefix-folder>
export WINEPREFIX=$(realpath -m "$1")
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=${WINEDEBUG:--all}
# winemenubuilder off: the first process of every wineserver runs wineboot, which starts
# winemenubuilder, which starts the prefix's desktop; that desktop would end again a moment
# later, while the test session's desktop holder joins it (see session.sh). The program only
# writes Linux menu entries for Windows shortcuts, which no test needs.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

# Creates the prefix once (about 16 s); concurrent callers wait for the first one.
wine_prefix_ready() {
  [ -f "$WINEPREFIX/.agent-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.agent-ready" ]; then
      DISPLAY= "$WINELOADER" wineboot -i >/dev/null 2>&1 || true
      # A crashing program must end with a failure, not wait at a dialog.
      DISPLAY= "$WINELOADER" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wine prefix setup failed: $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.agent-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
