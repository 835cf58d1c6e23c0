# The Wine side of a test run; sourced by scripts/test and the bench scripts.
#   wine_session_start <prefix> <with-display:0|1>   starts persistent wineservers (and Xvfb)
#   wine_session_desktops_held                        fails, saying why, if a prefix lost its desktop
#   wine_session_stop                                 stops exactly what start started
#   wine_session_for_script <prefix>                  a headless session for a script's own runs
# A persistent wineserver makes each test program start in about 0.1 s instead of 1 s.
# Display tests use "<prefix>-display" (see wine-run).
_wine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_session_pids=()
_session_prefixes=()
_session_holders=() # "<pid> <prefix>" of each desktop holder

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

# Starts the prefix's own services once (the first process of a wineserver runs wineboot,
# which starts them), so the first tests do not pay for them. It makes no window: the
# prefix's desktop is the holder's to start (_hold_desktop).
_warm_up() {
  ( . "$_wine_dir/env.sh" "$1" && "${wine_launch[@]}" cmd.exe /c exit ) >/dev/null 2>&1 || true
}

# Whether a process started by this shell still runs (an ended one may linger unreaped).
_running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

# What desktop_holder.exe's exit code means (desktop-holder/desktop_holder.cpp).
_holder_exit() {
  case $1 in
    10) echo "exit code 10: it was started without its ready-file argument" ;;
    11) echo "exit code 11: it could not make its window" ;;
    12) echo "exit code 12: the desktop it found was not started by it, and may close with its starter's last window" ;;
    13) echo "exit code 13: the desktop process ended" ;;
    14) echo "exit code 14: it could not write its ready file" ;;
    *) if (($1 > 128)); then echo "exit code $1: ended by signal $(($1 - 128))"; else echo "exit code $1"; fi ;;
  esac
}

# Starts the prefix's desktop through a program whose output goes nowhere and that holds it
# from before the first test to the end of the run (see desktop-holder/desktop_holder.cpp):
# Wine hands the desktop process the standard error of whichever process starts it, and
# ctest waits for a test's output pipe to close. Returns once the desktop is held.
_hold_desktop() {
  local prefix=$1 holder ready pid tries code
  holder="$(dirname "$prefix")/testing/wine/desktop_holder.exe"
  if [ ! -f "$holder" ]; then
    echo "no desktop holder at $holder: without it a test program starts the desktop and hands it its output (build the desktop_holder target)" >&2
    return 1
  fi
  ready="$prefix.desktop-held"
  rm -f "$ready"
  ( . "$_wine_dir/env.sh" "$prefix" && exec "${wine_launch[@]}" "$holder" "Z:${ready//\//\\}" ) </dev/null >/dev/null 2>&1 &
  pid=$!
  _session_pids+=("$pid")
  for ((tries = 0; tries < 300; tries++)); do
    if [ -f "$ready" ]; then
      _session_holders+=("$pid $prefix")
      return 0
    fi
    _running "$pid" || break
    sleep 0.1
  done
  if _running "$pid"; then
    echo "the desktop holder of $prefix did not hold the desktop within 30 s" >&2
  else
    code=0
    wait "$pid" || code=$?
    echo "the desktop holder of $prefix could not hold the desktop ($(_holder_exit "$code"))" >&2
  fi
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

# Whether each prefix's desktop holder still runs; names each that ended and why. Once a
# holder has ended, the next test program that makes a window starts a desktop and hands it
# its output: a passed test then runs on until its time-out.
wine_session_desktops_held() {
  local entry pid code status=0
  for entry in "${_session_holders[@]}"; do
    pid=${entry%% *}
    _running "$pid" && continue
    code=0
    wait "$pid" || code=$?
    echo "the desktop holder of ${entry#* } ended during the run ($(_holder_exit "$code")): test programs that made windows after it may have started a desktop of their own" >&2
    status=1
  done
  return $status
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
  _session_holders=()
  unset AGENT_TEST_DISPLAY
}

# For a script that runs Windows programs of its own, headless, in `prefix`: starts the
# session, stops it when the script exits, and sets this shell up to start them through
# "${wine_launch[@]}" (env.sh).
wine_session_for_script() {
  local prefix=$1
  trap wine_session_stop EXIT
  wine_session_start "$prefix" 0 || return 1
  . "$_wine_dir/env.sh" "$prefix"
  unset DISPLAY
}
