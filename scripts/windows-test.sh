#!/usr/bin/env bash
# Builds the Windows binaries (mingw-w64 cross build, preset "windows") and runs the test suite
# under Wine in a throwaway Wine prefix and virtual X display. Extra arguments go to ctest.
# Usage: scripts/windows-test.sh [ctest options, e.g. -L runtime]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The cross compiler, zlib for Windows, Wine, a virtual display and apt-get source; only this
# stage needs them, so the default setup does not install them.
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine wine64 xvfb xauth dpkg-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "windows: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

started=$SECONDS
echo "=== windows: dependencies"
VELMORA_WINDOWS_DEPS=$(bash scripts/windows-deps.sh)
export VELMORA_WINDOWS_DEPS
deps_done=$SECONDS

echo "=== windows: the identity emulator for this machine (the main job under Wine reaches it)"
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build build/default --target identity-emulator
emulator=$PWD/build/default/tools/identity_emulator/identity-emulator

echo "=== windows: configure and build"
cmake --preset windows -DVELMORA_HOST_EMULATOR="$emulator" >/dev/null
cmake --build --preset windows
build_done=$SECONDS

echo "=== windows: test under Wine"
wine_home=$(mktemp -d)
export WINEPREFIX=$wine_home/prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or browser engine (nothing here uses them; their installers would prompt) and no
# debugger: a crashing test ends at once instead of waiting in Wine's debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Program starts that cmake/wine-run.sh ran a second time; listed at the end.
export VELMORA_WINE_RERUN_LOG=$wine_home/reruns.log
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$wine_home"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"  # the Wine server needs the folder before wineboot fills it
# One virtual display for the prefix's whole life (Wine's desktop process keeps to the display
# it started on), for the tests that create windows.
status=0
# The Wine server stays up between the many short test processes.
xvfb-run -a bash -c 'wineserver -p && wineboot --init >/dev/null 2>&1 &&
                     ctest --preset windows "$@"' windows-test "$@" || status=$?
if [ -s "$VELMORA_WINE_RERUN_LOG" ]; then
  echo "windows: program starts under Wine that ended silently and were run again:"
  sed 's/^/  /' "$VELMORA_WINE_RERUN_LOG"
fi
echo "windows: dependencies $((deps_done - started)) s, build $((build_done - deps_done)) s," \
     "Wine tests $((SECONDS - build_done)) s"
exit "$status"
