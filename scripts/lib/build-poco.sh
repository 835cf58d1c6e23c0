#!/usr/bin/env bash
# Cross-builds POCO (Foundation, Net, JSON, Util; static) from Debian's source
# package for one mingw-w64 architecture, into the dependency cache.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arch=${1:?usage: build-poco.sh x86_64|i686}
prefix=$(poco_prefix "$arch")
shim="$DEPS_CACHE/include-shim"
# POCO spells two system headers with capitals; mingw-w64's are lower case.
# Every write below happens only when the content differs: a rewritten header is newer
# than every object that includes POCO, and a warm build would then compile them all again.
write_if_changed() {  # write_if_changed FILE  (content on standard input)
  local file=$1 tmp
  tmp=$(mktemp "$file.XXXXXX")
  cat > "$tmp"
  chmod 644 "$tmp"
  if cmp -s "$tmp" "$file"; then rm -f "$tmp"; else mv -f "$tmp" "$file"; fi
}
mkdir -p "$shim"
printf '#pragma once\n#include <winsock2.h>\n' | write_if_changed "$shim/Winsock2.h"
write_if_changed "$shim/Iphlpapi.h" <<'H'
#pragma once
#include <iphlpapi.h>
/* mingw-w64 defines these as macros; they collide with POCO's ICMP enumerators. */
#undef TIMESTAMP_REQUEST
#undef TIMESTAMP_REPLY
#undef INFORMATION_REQUEST
#undef INFORMATION_REPLY
H

# Two fixes to the installed package, applied again to a cached one:
#  - POCO's public headers include the capitalised system headers too, so the shim
#    travels with them;
#  - POCO 1.11's PocoUtilConfig.cmake asks for PocoXML even when Util was built without
#    it (POCO_UTIL_NO_XMLCONFIGURATION).
fix_installed_poco() {
  write_if_changed "$prefix/include/Winsock2.h" < "$shim/Winsock2.h"
  write_if_changed "$prefix/include/Iphlpapi.h" < "$shim/Iphlpapi.h"
  local util_config="$prefix/cmake/PocoUtilConfig.cmake"
  if grep -q 'find_dependency(PocoXML)' "$util_config"; then
    sed -i '/find_dependency(PocoXML)/d' "$util_config"
  fi
}

if [ -f "$prefix/.complete" ]; then
  fix_installed_poco
  log "POCO $arch: cached at $prefix"
  exit 0
fi

src_root="$DEPS_CACHE/src"
mkdir -p "$src_root"
src=$(find "$src_root" -maxdepth 1 -type d -name "poco-$poco_version*" | head -1)
if [ -z "$src" ]; then
  log "fetching Debian's POCO source package"
  (cd "$src_root" && apt-get source -qq poco >/dev/null 2>&1) || die "apt-get source poco failed"
  src=$(find "$src_root" -maxdepth 1 -type d -name "poco-$poco_version*" | head -1)
fi
[ -n "$src" ] || die "Debian's POCO source is not version $poco_version (see $src_root)"


build="$DEPS_CACHE/build/poco-$arch"
rm -rf "$build" "$prefix"
mkdir -p "$(dirname "$build")"
log "building POCO for $arch (this takes a while once; later runs reuse it)"
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/toolchain-mingw.cmake" \
  -DAGENT_MINGW_ARCH="$arch" \
  -DCMAKE_MC_COMPILER="/usr/bin/$(triplet_of "$arch")-windmc" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_CXX_FLAGS="-I$shim" -DCMAKE_C_FLAGS="-I$shim" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_TESTS=OFF -DPOCO_UNBUNDLED=OFF \
  -DENABLE_FOUNDATION=ON -DENABLE_NET=ON -DENABLE_JSON=ON -DENABLE_UTIL=ON -DENABLE_XML=OFF \
  -DENABLE_ENCODINGS=OFF -DENABLE_ENCODINGS_COMPILER=OFF -DENABLE_CRYPTO=OFF -DENABLE_NETSSL=OFF \
  -DENABLE_NETSSL_WIN=OFF -DENABLE_JWT=OFF -DENABLE_DATA=OFF -DENABLE_DATA_SQLITE=OFF \
  -DENABLE_DATA_MYSQL=OFF -DENABLE_DATA_POSTGRESQL=OFF -DENABLE_DATA_ODBC=OFF -DENABLE_MONGODB=OFF \
  -DENABLE_REDIS=OFF -DENABLE_PDF=OFF -DENABLE_ZIP=OFF -DENABLE_SEVENZIP=OFF \
  -DENABLE_APACHECONNECTOR=OFF -DENABLE_CPPPARSER=OFF -DENABLE_POCODOC=OFF \
  -DENABLE_PAGECOMPILER=OFF -DENABLE_PAGECOMPILER_FILE2PAGE=OFF -DENABLE_ACTIVERECORD=OFF \
  -DENABLE_ACTIVERECORD_COMPILER=OFF -DENABLE_PROMETHEUS=OFF >"$build.configure.log" 2>&1 \
  || { tail -40 "$build.configure.log"; die "POCO configure failed ($arch)"; }
cmake --build "$build" -j "$JOBS" >"$build.build.log" 2>&1 \
  || { tail -40 "$build.build.log"; die "POCO build failed ($arch)"; }
cmake --install "$build" >/dev/null
fix_installed_poco
touch "$prefix/.complete"
rm -rf "$build"
log "POCO $arch installed at $prefix"
