#!/usr/bin/env bash
# The package guard, as a developer runs it before stopping: one clean build of each preset in
# build/guard/<preset>, traced, then checked: every file it read or ran outside the source and
# build trees must come from a package the project's lists install (scripts/lib/package-guard.sh).
# The npm packages of the real-browser test must be exactly the ones its lock file pins
# (scripts/lib/browser.sh).
# CI runs the same check over its own clean builds (VELMORA_PACKAGE_GUARD=1 in .ci/run).
# Usage: scripts/package-guard.sh [--list FILE]... [PRESET...]   (default: default asan windows)
#        scripts/package-guard.sh [--list FILE]... --trace FILE  checks the trace of an earlier
#                                                               guarded build (build/*/package-guard.trace)
# --list replaces the lists checked against (setup.list; for windows also windows.list), e.g. to
# see what an older list lacked. Exit status 1 when a package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=()
trace=""
presets=()
while (($#)); do
  case $1 in
    --list) lists+=("$2"); shift 2 ;;
    --trace) trace=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) presets+=("$1"); shift ;;
  esac
done

bash scripts/setup.sh
source scripts/lib/packages.sh
source scripts/lib/package-guard.sh
source scripts/lib/browser.sh
export VELMORA_PACKAGE_GUARD=1

if [ -n "$trace" ]; then
  ((${#lists[@]})) || lists=(scripts/packages/setup.list)
  guard_check "traced build" "$trace" "${lists[@]}" -- "$PWD"
  exit
fi

((${#presets[@]})) || presets=(default asan windows)
status=0
browser_modules_check || status=1
for preset in "${presets[@]}"; do
  echo "=== package guard: $preset"
  if [ "$preset" = windows ]; then
    source scripts/lib/windows.sh
    preset_lists=("${lists[@]:-${windows_lists[@]}}")
    windows_prepare || { status=1; continue; }
    guard_build windows build/guard/windows "${preset_lists[@]}" -- \
      -DVELMORA_HOST_EMULATOR="$windows_emulator" || status=1
  else
    guard_build "$preset" "build/guard/$preset" "${lists[@]:-scripts/packages/setup.list}" || status=1
  fi
done
exit "$status"
