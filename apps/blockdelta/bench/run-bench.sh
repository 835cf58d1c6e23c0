#!/usr/bin/env bash
# Runs the block-walk benchmark under Wine, in the x64 build's own prefix; arguments pass
# through to blockdelta_bench.exe (see its opening comment). The images go to the bench
# folder of the build unless --work names another folder (as a Windows path).
# usage: apps/blockdelta/bench/run-bench.sh [--gib 4,32] [--percent 1,10,100] ...
# Build first: AGENT_APPS=blockdelta scripts/build x64 && cmake --build build/x64 --target blockdelta_bench
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
x64=${AGENT_BUILD_ROOT:-$repo_root/build}/x64
bench=$x64/apps/blockdelta/bench
[ -x "$bench/blockdelta_bench.exe" ] || { echo "no $bench/blockdelta_bench.exe: build the blockdelta_bench target" >&2; exit 2; }
. "$repo_root/testing/wine/session.sh"
wine_session_for_script "$x64/wineprefix"
cd "$bench"
echo "start: $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
status=0
"${wine_launch[@]}" ./blockdelta_bench.exe "$@" || status=$?
echo "end: $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
