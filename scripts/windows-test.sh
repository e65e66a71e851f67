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
status=0
wine_pass "$@" || status=$?
echo "windows: dependencies $((deps_done - started)) s, build $((build_done - deps_done)) s," \
     "Wine tests $((SECONDS - build_done)) s"
exit "$status"
