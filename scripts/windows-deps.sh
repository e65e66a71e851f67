#!/usr/bin/env bash
# Builds the Windows (mingw-w64) dependencies from Debian's sources once, into a cache folder
# outside the clone keyed by the package versions and this script; prints the folder.
#   libcurl (Schannel TLS, HTTP/HTTPS only)   from Debian's curl source package
#   FlatBuffers runtime and parser            from Debian's flatbuffers source package
#   gtest/gmock                               from /usr/src/googletest (libgtest-dev)
# zlib is Debian's libz-mingw-w64-dev, used from the mingw-w64 sysroot.
# Usage: scripts/windows-deps.sh   (log lines go to stderr, the folder to stdout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/windows-toolchain.cmake
jobs=$(nproc)

log() { echo "windows-deps: $*" >&2; }

# The binary packages whose sources we build, and the compiler/zlib we build them with.
version_of() { dpkg-query -W -f='${Version}' "$1"; }
source_version_of() { dpkg-query -W -f='${source:Version}' "$1"; }
curl_version=$(source_version_of libcurl4-openssl-dev)
flatbuffers_version=$(source_version_of libflatbuffers-dev)
key="curl=$curl_version flatbuffers=$flatbuffers_version"
key+=" gtest=$(version_of libgtest-dev) zlib=$(version_of libz-mingw-w64-dev)"
key+=" gcc=$(version_of g++-mingw-w64-x86-64-posix)"
key+=" script=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
hash=$(printf '%s' "$key" | sha256sum | cut -c1-16)
cache=${VELMORA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-windows-deps}/$hash

if [ -f "$cache/.complete" ]; then
  log "cached in $cache"
  echo "$cache"
  exit 0
fi

started=$SECONDS
log "building into $cache ($key)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$cache"
mkdir -p "$cache"

# Source entries: the machine's own apt sources turned into deb-src, in a private apt state
# folder so the system's configuration is left as it is.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
if [ -d /etc/apt/sources.list.d ]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
fi
[ ! -f /etc/apt/sources.list ] ||
  sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
touch "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
log "fetching source indices"
apt-get "${apt_opts[@]}" update -qq >&2
(cd "$work" && apt-get "${apt_opts[@]}" source -qq --only-source \
  "curl=$curl_version" "flatbuffers=$flatbuffers_version" >&2)

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
       -DCMAKE_INSTALL_PREFIX="$cache" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
# With the package guard on, the builds (not the fetching above, which is apt's business) run
# under its trace; the traces are joined into the file VELMORA_PACKAGE_GUARD_TRACE names.
source "$root/scripts/lib/package-guard.sh"
traced() {  # traced <name> <command...>
  if guard_enabled && [ -n "${VELMORA_PACKAGE_GUARD_TRACE:-}" ]; then
    guard_run "$work/$1.trace" "${@:2}" && cat "$work/$1.trace" >>"$VELMORA_PACKAGE_GUARD_TRACE"
  else
    "${@:2}"
  fi
}
build() {  # build <name> <source dir> <cmake options...>
  local name=$1 src=$2
  shift 2
  log "$name: configure"
  traced "$name-configure" cmake -S "$src" -B "$work/build-$name" "${cross[@]}" "$@" \
    >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; return 1; }
  log "$name: build"
  traced "$name-build" cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    traced "$name-install" cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 ||
    { tail -50 "$work/$name.log" >&2; return 1; }
}

# libcurl: only what the transport uses (HTTP and HTTPS over Schannel, gzip via zlib).
build curl "$(echo "$work"/curl-*/)" \
  -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF \
  -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DENABLE_UNIX_SOCKETS=OFF

# FlatBuffers runtime and IDL parser; flatc itself runs on the build machine (Debian's).
build flatbuffers "$(echo "$work"/flatbuffers-*/)" \
  -DFLATBUFFERS_BUILD_TESTS=OFF -DFLATBUFFERS_BUILD_FLATC=OFF -DFLATBUFFERS_BUILD_FLATHASH=OFF \
  -DFLATBUFFERS_BUILD_FLATLIB=ON -DFLATBUFFERS_BUILD_SHAREDLIB=OFF -DFLATBUFFERS_INSTALL=ON

# gtest and gmock from the sources libgtest-dev installs.
build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

printf '%s\n' "$key" >"$cache/.complete"
log "done in $((SECONDS - started)) s"
echo "$cache"
