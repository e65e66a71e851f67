#!/usr/bin/env bash
# Sets up, builds and runs every test. Usage: scripts/test.sh [preset ...]
# Presets: default (the plain build), asan (AddressSanitizer+UBSan), tsan (ThreadSanitizer).
# With VELMORA_PACKAGE_GUARD=1 (CI) each build is a clean one, traced and checked against the
# package list (scripts/lib/package-guard.sh), and the real-browser test's npm packages against
# their lock file (scripts/lib/browser.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/lib/packages.sh
source scripts/lib/package-guard.sh
source scripts/lib/browser.sh
guard_enabled && browser_modules_check
# The auth client's parts include only downwards.
bash scripts/auth-layers.sh

presets=("$@")
((${#presets[@]})) || presets=(default)

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  guard=${VELMORA_PACKAGE_GUARD:-0}
  # tsan: the same compiler, runtime and libraries as asan, whose build the guard traces.
  [ "$preset" = tsan ] && guard=0
  VELMORA_PACKAGE_GUARD=$guard guard_build "$preset" "build/$preset" scripts/packages/setup.list
  echo "=== ${preset}: test"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan.supp}"
  ctest --preset "$preset"
done
