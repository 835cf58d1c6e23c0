#!/usr/bin/env bash
# The Wine session's knowledge of the processes it started (session.sh), with Linux processes
# standing in for the desktop holders: one counts as running only while its own process runs,
# never while another process has its id, and the session neither waits for nor ends a
# process that took such an id.
# usage: session_test.sh
set -u
. "$(dirname "${BASH_SOURCE[0]}")/session.sh"
. "$(dirname "${BASH_SOURCE[0]}")/session_checks.sh"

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

# A script's session fails the script when its holder ended, and only then.
for planted in "$other $other_start P4:0" "$other $ended_start P5:1"; do
  status=0
  bash -c '. "$1"; trap _end_script_session EXIT; _session_holders=("$2"); exit 0' _ \
    "$(dirname "${BASH_SOURCE[0]}")/session.sh" "${planted%:*}" 2>"$out" || status=$?
  [ "$status" = "${planted##*:}" ] || fail "a script whose holder is \"${planted%:*}\": exit $status, expected ${planted##*:} ($(cat "$out"))"
done

end_checks
