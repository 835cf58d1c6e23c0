# The Wine side of a test run; sourced by scripts/test.
#   wine_session_start <prefix> <with-display:0|1>   starts persistent wineservers (and Xvfb)
#   wine_session_stop                                 stops exactly what start started
# A persistent wineserver makes each test program start in about 0.1 s instead of 1 s.
# Display tests use "<prefix>-display" (see wine-run).
_wine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_session_pids=()
_session_prefixes=()

# A prefix made just now still has the server of its setup, which ends with its services
# a moment later: a persistent server started meanwhile finds the prefix taken and exits,
# and the tests then run on servers that come and go, with two services.exe at once (the
# Service Control Manager then refuses or times out service starts). So the setup's server
# is waited for, and the tests start only once the persistent server listens, or a
# client would start a short-lived server of its own.
_start_server() {
  local prefix=$1 pid tries
  ( . "$_wine_dir/env.sh" "$prefix" && wine_prefix_ready && "$WINESERVER" -w ) || return 1
  ( . "$_wine_dir/env.sh" "$prefix" && exec "$WINESERVER" -f -p ) >/dev/null 2>&1 &
  pid=$!
  _session_pids+=("$pid")
  _session_prefixes+=("$prefix")
  for ((tries = 0; tries < 100; tries++)); do
    [ -S "/proc/$pid/cwd/socket" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the wineserver of $prefix did not start" >&2
  return 1
}

# Starts the prefix's own services and its desktop once, so the first tests neither pay
# for them nor race each other to create the desktop with their first windows.
_warm_up() {
  ( . "$_wine_dir/env.sh" "$1" && "$WINELOADER" cmd.exe /c exit &&
    "$WINELOADER" rundll32.exe user32.dll,MessageBeep ) >/dev/null 2>&1 || true
}

# Holds the prefix's desktop from before the first test to the end of the run, through a
# program whose output goes nowhere (see desktop-holder/desktop_holder.cpp): Wine hands the
# desktop process the standard error of whichever process starts it, and ctest waits for
# a test's output pipe to close. Returns once the desktop is held.
_hold_desktop() {
  local prefix=$1 holder ready pid tries
  holder="$(dirname "$prefix")/testing/wine/desktop_holder.exe"
  [ -f "$holder" ] || return 0
  ready="$prefix.desktop-held"
  rm -f "$ready"
  ( . "$_wine_dir/env.sh" "$prefix" && exec "$WINELOADER" "$holder" "Z:${ready//\//\\}" ) </dev/null >/dev/null 2>&1 &
  pid=$!
  _session_pids+=("$pid")
  for ((tries = 0; tries < 300; tries++)); do
    [ -f "$ready" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the desktop of $prefix could not be held" >&2
  return 1
}

wine_session_start() {
  local prefix=$1 with_display=$2
  _start_server "$prefix" || return 1
  if [ "$with_display" = 1 ]; then
    local fifo display
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # -displayfd lets Xvfb pick a free display: others may be taken on this machine.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    _session_pids+=($!)
    read -r -t 20 display <"$fifo" || true
    rm -f "$fifo"
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export AGENT_TEST_DISPLAY=":$display"
    _start_server "$prefix-display" || return 1
    DISPLAY=$AGENT_TEST_DISPLAY _warm_up "$prefix-display" &
    local display_warm_up=$!
  fi
  DISPLAY= _warm_up "$prefix"
  [ -z "${display_warm_up:-}" ] || wait "$display_warm_up" 2>/dev/null || true
  DISPLAY= _hold_desktop "$prefix" || return 1
  [ "$with_display" != 1 ] || DISPLAY=$AGENT_TEST_DISPLAY _hold_desktop "$prefix-display" || return 1
}

wine_session_stop() {
  local prefix pid
  # Ends the Wine processes of these private prefixes (all started by this run), then
  # the servers and Xvfb by the ids recorded at start.
  for prefix in "${_session_prefixes[@]}"; do
    ( . "$_wine_dir/env.sh" "$prefix" && "$WINESERVER" -k ) >/dev/null 2>&1 || true
    rm -f "$prefix.desktop-held"
  done
  for pid in "${_session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${_session_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  _session_pids=()
  _session_prefixes=()
  unset AGENT_TEST_DISPLAY
}
