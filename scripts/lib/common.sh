# Shared settings of the build and test scripts; sourced, not run.
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DEPS_CACHE=${AGENT_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/agent-windows-deps}
BUILD_ROOT=${AGENT_BUILD_ROOT:-$repo_root/build}
JOBS=${JOBS:-$(nproc)}
export DEPS_CACHE BUILD_ROOT JOBS

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# The triplet of the mingw-w64 compilers for an architecture name (x86_64 or i686).
triplet_of() { printf '%s-w64-mingw32' "$1"; }

# POCO's install folder for one architecture, keyed by version, compiler, toolchain
# file and recipe so that a change to any of them never links against stale objects.
# Bump poco_recipe when build-poco.sh changes what it builds.
poco_version=1.11.0
poco_recipe=2
poco_prefix() {
  local arch=$1 cxx key
  cxx="$(triplet_of "$arch")-g++-posix"
  key=$( { "$cxx" --version | head -1; echo "recipe $poco_recipe";
           cat "$repo_root/cmake/toolchain-mingw.cmake"; } | sha256sum | cut -c1-12)
  printf '%s/poco-%s-%s-%s' "$DEPS_CACHE" "$poco_version" "$arch" "$key"
}
