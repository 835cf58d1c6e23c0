# What the session's own test scripts share; sourced after session.sh.
#   fail <what>     counts a failed check and says what failed
#   end_checks      exits 1 when a check failed, 0 after saying that all passed
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
end_checks() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
