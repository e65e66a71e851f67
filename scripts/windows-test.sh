#!/usr/bin/env bash
# Builds the Windows binaries (mingw-w64 cross build, preset "windows") and runs the test suite
# under Wine in a throwaway Wine prefix and virtual X display. Extra arguments go to ctest.
# Packages: scripts/packages/windows.list on top of setup.list. With VELMORA_PACKAGE_GUARD=1
# (CI) the build is a clean one, traced and checked against both lists.
# Usage: scripts/windows-test.sh [ctest options, e.g. -L runtime]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/lib/packages.sh
source scripts/lib/package-guard.sh
source scripts/lib/windows.sh

started=$SECONDS
windows_prepare
deps_done=$SECONDS

echo "=== windows: configure and build"
guard_build windows build/windows "${windows_lists[@]}" -- -DVELMORA_HOST_EMULATOR="$windows_emulator"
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
