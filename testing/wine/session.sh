# The Wine side of a test run; sourced by scripts/test and the bench scripts.
#   wine_session_start <prefix> <with-display:0|1> [win64|win32]
#                                                     starts persistent wineservers (and Xvfb)
#   wine_session_desktops_held                        fails, saying why, if a prefix lost its desktop holder
#   wine_session_stop                                 stops exactly what start started
#   wine_session_for_script <prefix> [win64|win32]   a headless session for a script's own runs
# A persistent wineserver makes each test program start in about 0.1 s instead of 1 s (a
# 32-bit one, emulated, in about 0.3 s instead of 5.5 s). Display tests use "<prefix>-display"
# (see wine-run). One session at a time per shell.
_wine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_session_pids=() # "<pid> <start time>" of each process the session started (see _process_start)
_session_prefixes=()
_session_holders=() # "<pid> <start time> <prefix>" of each desktop holder (see _process_start)
declare -gA _session_arch=() # the Wine architecture of each of the session's prefixes
# Bounds, in seconds: how long a prefix's earlier server may take to end before the session
# starts its own (a prefix just made keeps the server of its setup a few seconds, longer under
# load), and how long the session's processes may take to end once told to at the stop.
_server_end_wait=60
_stop_grace=10

# The environment of one of the session's prefixes (env.sh), in this shell.
_env_of() {
  . "$_wine_dir/env.sh" "$1" "${_session_arch[$1]:-win64}"
}

# The ids of the wineservers that serve a prefix: Wine's server works in a folder named
# after the prefix folder's device and inode numbers ("server-<dev>-<inode>", in hex, under
# a temporary folder that Debian's Wine names at random).
_server_pids_of() {
  local ids suffix proc comm found=()
  ids=$(stat -L -c '%d %i' "$1" 2>/dev/null) || return 0
  suffix=$(printf '/server-%x-%x' ${ids})
  for proc in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$proc/comm" && [[ $comm == wineserver* ]] || continue
    [[ $(readlink "$proc/cwd" 2>/dev/null) != *"$suffix" ]] || found+=("${proc#/proc/}")
  done
  echo "${found[*]}"
}

# A process's command line, for messages.
_describe() {
  local args
  args=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || args="?"
  printf '%s (%s)' "$1" "${args:0:100}"
}

# Waits, up to the bound, until the prefix has no server: the one of its setup, or one that
# an earlier run started and never stopped (a run that was killed leaves its persistent
# server running, with no end). Such a server is ended, with the prefix's processes: the
# prefix is this build tree's, and a server left over would otherwise serve this run.
_wait_for_no_server() {
  local prefix=$1 status=0 left
  ( _env_of "$prefix" && exec timeout "$_server_end_wait" "$WINESERVER" -w ) || status=$?
  [ "$status" = 124 ] || return 0
  left=$(_server_pids_of "$prefix")
  echo "a wineserver of $prefix (process ${left:-gone by now}) still ran after ${_server_end_wait} s, left by an earlier run that did not stop it: ending it and the prefix's programs" >&2
  status=0
  ( _env_of "$prefix" && timeout 10 "$WINESERVER" -k && exec timeout 10 "$WINESERVER" -w ) || status=$?
  left=$(_server_pids_of "$prefix")
  [ -n "$left" ] || return 0
  echo "the earlier wineserver of $prefix did not end (process $left): stop it, then run again" >&2
  return 1
}

# A prefix made just now still has the server of its setup, which ends with its services
# a moment later: a persistent server started meanwhile finds the prefix taken and exits,
# and the tests then run on servers that come and go, with two services.exe at once (the
# Service Control Manager then refuses or times out service starts). So the setup's server
# is waited for, and the tests start only once the persistent server listens, or a
# client would start a short-lived server of its own.
_start_server() {
  local prefix=$1 pid tries
  _session_arch[$prefix]=$2
  ( _env_of "$prefix" && wine_prefix_ready ) || return 1
  _wait_for_no_server "$prefix" || return 1
  ( _env_of "$prefix" && exec "$WINESERVER" -f -p ) >/dev/null 2>&1 &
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
  ( _env_of "$1" && "${wine_launch[@]}" cmd.exe /c exit ) >/dev/null 2>&1 || true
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
  ( _env_of "$prefix" && exec "${wine_launch[@]}" "$holder" "Z:${ready//\//\\}" ) </dev/null >/dev/null 2>&1 &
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
  local prefix=$1 with_display=$2 arch=${3:-win64}
  _start_server "$prefix" "$arch" || return 1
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
    _start_server "$prefix-display" "$arch" || return 1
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
  local prefix entry pid start now left
  # Ends the Wine processes of these private prefixes (all started by this run), then the
  # servers, Xvfb and the holders that still run, each known by the id and start time
  # recorded when it started. Every wait is bounded: what is still running after it is
  # killed, and what outlives even that is named and left.
  for prefix in "${_session_prefixes[@]}"; do
    ( _env_of "$prefix" && exec timeout 10 "$WINESERVER" -k ) >/dev/null 2>&1 || true
    rm -f "$prefix.desktop-held"
  done
  _signal_session TERM
  left=$(_session_still_running "$_stop_grace")
  if [ -n "$left" ]; then
    echo "the session's processes still running ${_stop_grace} s after they were told to end, now killed: $left" >&2
    _signal_session KILL
    left=$(_session_still_running "$_stop_grace")
    [ -z "$left" ] || echo "the session's processes left running, not ended even by SIGKILL: $left" >&2
  fi
  for entry in "${_session_pids[@]}"; do
    read -r pid start <<<"$entry"
    # Only an ended process of this shell is reaped: an id that another process has taken
    # since is not this shell's to wait for, and one left running would never return.
    if now=$(_process_start "$pid") && [ "${now% *}" != "$start" ]; then
      continue
    fi
    _still_runs "$pid" "$start" || wait "$pid" 2>/dev/null || true
  done
  _session_pids=()
  _session_prefixes=()
  _session_holders=()
  _session_arch=()
  unset AGENT_TEST_DISPLAY
}

# Sends a signal to each of the session's processes that still runs.
_signal_session() {
  local entry pid start
  for entry in "${_session_pids[@]}"; do
    read -r pid start <<<"$entry"
    ! _still_runs "$pid" "$start" || kill "-$1" "$pid" 2>/dev/null || true
  done
}

# Waits up to <seconds> for the session's processes to end; names those that still run then.
_session_still_running() {
  local seconds=$1 entry pid start tries running
  for ((tries = 0; tries <= seconds * 10; tries++)); do
    running=()
    for entry in "${_session_pids[@]}"; do
      read -r pid start <<<"$entry"
      ! _still_runs "$pid" "$start" || running+=("$pid")
    done
    ((${#running[@]})) || return 0
    sleep 0.1
  done
  for pid in "${running[@]}"; do
    _describe "$pid"
    [ "$pid" = "${running[-1]}" ] || printf ', '
  done
}

# The end of a script's session: a holder that ended while the script ran let the script's
# programs start a desktop of their own, so the script then fails, saying why.
_end_script_session() {
  local status=$?
  wine_session_desktops_held || status=1
  wine_session_stop
  exit "$status"
}

# For a script that runs Windows programs of its own, headless, in `prefix` (of the given
# architecture, win64 unless said): starts the session, checks its holder and stops it when
# the script exits, and sets this shell up to start them through "${wine_launch[@]}" (env.sh).
wine_session_for_script() {
  local prefix=$1 arch=${2:-win64}
  trap _end_script_session EXIT
  wine_session_start "$prefix" 0 "$arch" || return 1
  _env_of "$prefix"
  unset DISPLAY
}
