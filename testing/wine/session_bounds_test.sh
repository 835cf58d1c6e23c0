#!/usr/bin/env bash
# The Wine session's waits are bounded (session.sh): a process of the session that ignores
# the stop is killed after the bound and named, and a persistent wineserver that an earlier
# run left on the prefix (a real one, on a scratch prefix) is ended and named instead of
# waited for without end.
# usage: session_bounds_test.sh
set -u
. "$(dirname "${BASH_SOURCE[0]}")/session.sh"
. "$(dirname "${BASH_SOURCE[0]}")/session_checks.sh"

out=$(mktemp)
scratch=$(mktemp -d)
# Ends what the test started and still runs, each by its id and start time.
cleanup() {
  ! _still_runs "${stubborn:-}" "${stubborn_start:-}" || kill -KILL "$stubborn"
  ! _still_runs "${leftover:-}" "${leftover_start:-}" || kill -KILL "$leftover"
  rm -rf "$out" "$scratch"
}
trap cleanup EXIT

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
! _still_runs "$stubborn" "$stubborn_start" || fail "the stop left a process that ignores SIGTERM running"
((SECONDS - began <= 5)) || fail "the stop took $((SECONDS - began)) s with a bound of 1 s"
grep -qF "still running 1 s after they were told to end, now killed: $stubborn (sleep 120" "$out" \
  || fail "the stop did not name the process it killed: $(cat "$out")"

# A persistent wineserver left on the prefix by an earlier run is ended after the bound, and
# named, instead of being waited for without end.
if [ -x /usr/lib/wine/wineserver64 ]; then
  _session_arch[$scratch]=win64
  ( . "$_wine_dir/env.sh" "$scratch" && exec "$WINESERVER" -f -p ) >/dev/null 2>&1 &
  leftover=$!
  leftover_start=$(_process_start "$leftover") && leftover_start=${leftover_start% *}
  for ((tries = 0; tries < 100; tries++)); do
    [ -z "$(_server_pids_of "$scratch")" ] || break
    sleep 0.1
  done
  [ "$(_server_pids_of "$scratch")" = "$leftover" ] || fail "the scratch prefix's server $leftover is not found by its folder: $(_server_pids_of "$scratch")"
  _server_end_wait=2
  began=$SECONDS
  status=0
  _wait_for_no_server "$scratch" 2>"$out" || status=$?
  [ "$status" = 0 ] || fail "the wait for an earlier server failed: $(cat "$out")"
  ((SECONDS - began <= 15)) || fail "the wait for an earlier server took $((SECONDS - began)) s with a bound of 2 s"
  grep -qF "a wineserver of $scratch (process $leftover) still ran after 2 s" "$out" \
    || fail "the wait did not name the server it ended: $(cat "$out")"
  [ -z "$(_server_pids_of "$scratch")" ] || fail "the earlier server still runs after the wait"
  ! _still_runs "$leftover" "$leftover_start" || fail "the earlier server was not ended"
else
  fail "no /usr/lib/wine/wineserver64 (scripts/setup installs wine64)"
fi

end_checks
