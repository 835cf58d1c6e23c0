#!/usr/bin/env bash
# Runs blockdelta_first_walk under Wine, in the x64 build's own prefix: each block size in a
# fresh process of its own, `runs` times over. The pair (made once by make-first-walk-pair.sh,
# about 50 MiB on disk) stays in the bench folder of the build for later runs.
# usage: apps/blockdelta/bench/run-first-walk.sh [--kib 64,4] [--walks 5] [--runs 3]
# Build first: AGENT_APPS=blockdelta scripts/build x64
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd "$here/../../.." && pwd)
x64=${AGENT_BUILD_ROOT:-$repo_root/build}/x64
bench=$x64/apps/blockdelta/bench
kibs=64,4 walks=5 runs=3
while [ $# -gt 1 ]; do
  case $1 in
    --kib) kibs=$2 ;;
    --walks) walks=$2 ;;
    --runs) runs=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -x "$bench/blockdelta_first_walk.exe" ] || { echo "no $bench/blockdelta_first_walk.exe: build x64 first" >&2; exit 2; }
pair=$bench/first-walk
if [ ! -f "$pair/units.txt" ] || [ "$here/make-first-walk-pair.sh" -nt "$pair/units.txt" ]; then
  "$here/make-first-walk-pair.sh" "$pair"
fi
. "$repo_root/testing/wine/session.sh"
wine_session_for_script "$x64/wineprefix"
cd "$bench"
folder="Z:${pair//\//\\}"
"${wine_launch[@]}" ./blockdelta_first_walk.exe --prepare "$folder"
# The images come from the page cache in every run alike: the first walk is to pay for the
# process's own fresh memory, not for the disk.
cat "$pair"/*.img >/dev/null
echo "start: $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
status=0
for ((run = 1; run <= runs; run++)); do
  for kib in ${kibs//,/ }; do
    echo "-- run $run, fresh process"
    "${wine_launch[@]}" ./blockdelta_first_walk.exe --measure "$folder" --kib "$kib" --walks "$walks" \
      --tag "first-walk-$$-$run-$kib" || status=$?
  done
done
echo "end: $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
