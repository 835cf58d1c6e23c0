# The Wine side of a test run; sourced by scripts/test and the bench scripts.
#   wine_session_start <prefix> <with-display:0|1>   starts persistent wineservers (and Xvfb)
#   wine_session_desktops_held                        fails, saying why, if a prefix lost its desktop holder
#   wine_session_stop                                 stops exactly what start started
#   wine_session_for_script <prefix>                  a headless session for a script's own runs
# A persistent wineserver makes each test program start in about 0.1 s instead of 1 s.
# Display tests use "<prefix>-display" (see wine-run).
_wine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_session_pids=() # "<pid> <start time>" of each process the session started (see _process_start)
_session_prefixes=()
_session_holders=() # "<pid> <start time> <prefix>" of each desktop holder (see _process_start)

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
  _started "$pid"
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

# A process's start time (clock ticks after boot, field 22 of /proc/<pid>/stat) and its
# state letter: "<start time> <state>"; fails when no process has that id. An id alone does
# not name a process: once one ends, its id may go to the next process started on the
# machine, but never with the same start time.
_process_start() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # After the command name, which may hold blanks and parentheses: state is field 3.
  read -r -a fields <<<"${stat##*) }"
  printf '%s %s\n' "${fields[19]}" "${fields[0]}"
}

# Whether the process of that id and start time still runs (an ended one may linger
# unreaped, as a zombie).
_still_runs() {
  local now
  now=$(_process_start "$1") || return 1
  [ "${now% *}" = "$2" ] && [[ ${now#* } != [ZX] ]]
}

# Records a process this shell has just started (its id is still its own until this shell
# reaps it) among the session's, and its start time in _started_at.
_started() {
  local now
  now=$(_process_start "$1") || now="ended"
  _started_at=${now% *}
  _session_pids+=("$1 $_started_at")
}

# Why a process of this shell, known by its id and start time, is no longer running: its
# exit code's meaning (_holder_exit), or that its id has gone to another process, whose end
# this shell must not wait for.
_why_ended() {
  local pid=$1 start=$2 now code=0
  if now=$(_process_start "$pid") && [ "${now% *}" != "$start" ]; then
    echo "it ended, and its id now belongs to another process"
    return
  fi
  wait "$pid" 2>/dev/null || code=$?
  _holder_exit "$code"
}

# What desktop_holder.exe's exit code means (desktop-holder/desktop_holder.cpp).
_holder_exit() {
  case $1 in
    10) echo "exit code 10: it was started without its ready-file argument" ;;
    11) echo "exit code 11: it could not make its window" ;;
    12) echo "exit code 12: the desktop it found was not started by it, and may close with its starter's last window" ;;
    13) echo "exit code 13: the desktop process ended" ;;
    14) echo "exit code 14: it could not write its ready file" ;;
    15) echo "exit code 15: it could not start the second thread that keeps the desktop" ;;
    *) if (($1 > 128)); then echo "exit code $1: ended by signal $(($1 - 128))"; else echo "exit code $1"; fi ;;
  esac
}

# Starts the prefix's desktop through a program whose output goes nowhere and that holds it
# from before the first test to the end of the run (see desktop-holder/desktop_holder.cpp):
# Wine hands the desktop process the standard error of whichever process starts it, and
# ctest waits for a test's output pipe to close. Returns once the desktop is held.
_hold_desktop() {
  local prefix=$1 holder ready pid start tries
  holder="$(dirname "$prefix")/testing/wine/desktop_holder.exe"
  if [ ! -f "$holder" ]; then
    echo "no desktop holder at $holder: without it a test program starts the desktop and hands it its output (build the desktop_holder target)" >&2
    return 1
  fi
  ready="$prefix.desktop-held"
  rm -f "$ready"
  ( . "$_wine_dir/env.sh" "$prefix" && exec "${wine_launch[@]}" "$holder" "Z:${ready//\//\\}" ) </dev/null >/dev/null 2>&1 &
  pid=$!
  _started "$pid"
  start=$_started_at
  for ((tries = 0; tries < 300; tries++)); do
    if [ -f "$ready" ]; then
      _session_holders+=("$pid $start $prefix")
      return 0
    fi
    _still_runs "$pid" "$start" || break
    sleep 0.1
  done
  if _still_runs "$pid" "$start"; then
    echo "the desktop holder of $prefix did not hold the desktop within 30 s" >&2
  else
    echo "the desktop holder of $prefix could not hold the desktop ($(_why_ended "$pid" "$start"))" >&2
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
    _started $!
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

# Whether each prefix's desktop holder still runs, the process itself and not only its id;
# names each that ended and why. Once a holder has ended, the next test program that makes a
# window starts a desktop and hands it its output: a passed test then runs on until its
# time-out.
wine_session_desktops_held() {
  local entry pid start prefix status=0
  for entry in "${_session_holders[@]}"; do
    read -r pid start prefix <<<"$entry"
    _still_runs "$pid" "$start" && continue
    echo "the desktop holder of $prefix ended during the run ($(_why_ended "$pid" "$start")): test programs that made windows after it may have started a desktop of their own" >&2
    status=1
  done
  return $status
}

wine_session_stop() {
  local prefix entry pid start now
  # Ends the Wine processes of these private prefixes (all started by this run), then the
  # servers, Xvfb and the holders that still run, each known by the id and start time
  # recorded when it started.
  for prefix in "${_session_prefixes[@]}"; do
    ( . "$_wine_dir/env.sh" "$prefix" && "$WINESERVER" -k ) >/dev/null 2>&1 || true
    rm -f "$prefix.desktop-held"
  done
  for entry in "${_session_pids[@]}"; do
    read -r pid start <<<"$entry"
    ! _still_runs "$pid" "$start" || kill "$pid" 2>/dev/null || true
  done
  for entry in "${_session_pids[@]}"; do
    read -r pid start <<<"$entry"
    # An id that another process has taken since is not this shell's to wait for.
    if now=$(_process_start "$pid") && [ "${now% *}" != "$start" ]; then
      continue
    fi
    wait "$pid" 2>/dev/null || true
  done
  _session_pids=()
  _session_prefixes=()
  _session_holders=()
  unset AGENT_TEST_DISPLAY
}

# The end of a script's session: a holder that ended while the script ran let the script's
# programs start a desktop of their own, so the script then fails, saying why.
_end_script_session() {
  local status=$?
  wine_session_desktops_held || status=1
  wine_session_stop
  exit "$status"
}

# For a script that runs Windows programs of its own, headless, in `prefix`: starts the
# session, checks its holder and stops it when the script exits, and sets this shell up to
# start them through "${wine_launch[@]}" (env.sh).
wine_session_for_script() {
  local prefix=$1
  trap _end_script_session EXIT
  wine_session_start "$prefix" 0 || return 1
  . "$_wine_dir/env.sh" "$prefix"
  unset DISPLAY
}
