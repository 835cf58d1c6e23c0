#!/usr/bin/env bash
# The Wine session's knowledge of the processes it started (session.sh), with Linux processes
# standing in for the desktop holders: one counts as running only while its own process runs,
# never while another process has its id, and the session neither waits for nor ends a
# process that took such an id. Its waits are bounded: a process that ignores the stop is
# killed and named, and a persistent wineserver that an earlier run left on the prefix (a
# real one, of a scratch prefix) is ended and named instead of waited for.
# usage: session_test.sh
set -u
. "$(dirname "${BASH_SOURCE[0]}")/session.sh"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
out=$(mktemp)
# Ends what the test started and still runs, each by its id and start time: an id alone may
# be another process's by then.
cleanup() {
  rm -f "$out"
  ! _still_runs "${running:-}" "${running_start:-}" || kill "$running"
  ! _still_runs "${other:-}" "${other_start:-}" || kill "$other"
}
trap cleanup EXIT

# A holder that runs; one that ends with the desktop holder's exit code 13; and an unrelated
# process. An id that went to another process is planted as the unrelated process's id with
# the start time recorded for the holder that ended: the state a reused id leaves.
sleep 120 &
running=$!
_started "$running"
running_start=$_started_at
(sleep 0.5; exit 13) &
ended=$!
_started "$ended"
ended_start=$_started_at
sleep 120 &
other=$!
other_start=$(_process_start "$other") && other_start=${other_start% *}
while _still_runs "$ended" "$ended_start"; do sleep 0.05; done

# <what> <holder entry> <expected status> <expected message, empty for none>
check_held() {
  local what=$1 status=0
  _session_holders=("$2")
  wine_session_desktops_held 2>"$out" || status=$?
  [ "$status" = "$3" ] || fail "$what: status $status, expected $3"
  if [ -z "$4" ]; then
    [ ! -s "$out" ] || fail "$what: said $(cat "$out")"
  else
    grep -qF -- "$4" "$out" || fail "$what: said \"$(cat "$out")\", expected \"$4\""
  fi
}
check_held "a holder that runs" "$running $running_start P1" 0 ""
check_held "a holder that ended" "$ended $ended_start P2" 1 \
  "the desktop holder of P2 ended during the run (exit code 13: the desktop process ended)"
check_held "another process has the id of a holder that ended" "$other $ended_start P3" 1 \
  "the desktop holder of P3 ended during the run (it ended, and its id now belongs to another process)"

# The stop ends what the session started and still runs, and leaves the other process alone.
_session_holders=()
_session_prefixes=()
_session_pids=("$running $running_start" "$other $ended_start")
wine_session_stop
! _still_runs "$running" "$running_start" || fail "the stop left a process of the session running"
kill -0 "$other" 2>/dev/null || fail "the stop ended a process that only has the id of one of the session's"

# A process of the session that ignores the request to end is killed after the bound, and
# named; the stop does not wait for it beyond that.
( trap '' TERM; exec sleep 120 ) &
stubborn=$!
_started "$stubborn"
stubborn_start=$_started_at
_session_pids=("$stubborn $stubborn_start")
_stop_grace=1
began=$SECONDS
wine_session_stop 2>"$out"
! _still_runs "$stubborn" "$stubborn_start" || { fail "the stop left a process that ignores SIGTERM running"; kill -KILL "$stubborn"; }
((SECONDS - began <= 5)) || fail "the stop took $((SECONDS - began)) s with a bound of 1 s"
grep -qF "still running 1 s after they were told to end, now killed: $stubborn (sleep 120" "$out" \
  || fail "the stop did not name the process it killed: $(cat "$out")"

# A persistent wineserver left on the prefix by an earlier run is ended after the bound, and
# named, instead of being waited for without end.
if [ -x /usr/lib/wine/wineserver64 ]; then
  scratch=$(mktemp -d)
  _session_arch[$scratch]=win64
  ( . "$_wine_dir/env.sh" "$scratch" && exec "$WINESERVER" -f -p ) >/dev/null 2>&1 &
  leftover=$!
  for ((tries = 0; tries < 100; tries++)); do
    [ -z "$(_server_pids_of "$scratch")" ] || break
    sleep 0.1
  done
  [ "$(_server_pids_of "$scratch")" = "$leftover " ] || fail "the scratch prefix's server $leftover is not found by its folder: $(_server_pids_of "$scratch")"
  _server_end_wait=2
  began=$SECONDS
  status=0
  _wait_for_no_server "$scratch" 2>"$out" || status=$?
  [ "$status" = 0 ] || fail "the wait for an earlier server failed: $(cat "$out")"
  ((SECONDS - began <= 15)) || fail "the wait for an earlier server took $((SECONDS - began)) s with a bound of 2 s"
  grep -qF "a wineserver of $scratch (process $leftover ) still ran after 2 s" "$out" \
    || fail "the wait did not name the server it ended: $(cat "$out")"
  [ -z "$(_server_pids_of "$scratch")" ] || fail "the earlier server still runs after the wait"
  wait "$leftover" 2>/dev/null
  kill -KILL "$leftover" 2>/dev/null && fail "the earlier server was not ended"
  rm -rf "$scratch"
else
  fail "no /usr/lib/wine/wineserver64 (scripts/setup installs wine64)"
fi

# A script's session fails the script when its holder ended, and only then.
for planted in "$other $other_start P4:0" "$other $ended_start P5:1"; do
  status=0
  bash -c '. "$1"; trap _end_script_session EXIT; _session_holders=("$2"); exit 0' _ \
    "$(dirname "${BASH_SOURCE[0]}")/session.sh" "${planted%:*}" 2>"$out" || status=$?
  [ "$status" = "${planted##*:}" ] || fail "a script whose holder is \"${planted%:*}\": exit $status, expected ${planted##*:} ($(cat "$out"))"
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
