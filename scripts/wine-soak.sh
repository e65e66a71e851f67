#!/usr/bin/env bash
# Runs the Windows test pass under Wine again and again (the build in build/windows as it is,
# each pass in a fresh prefix), to catch program starts that end without a word: the trace
# cmake/wine-run.sh captures of each such start is kept in build/wine-soak/traces. Prints one
# line per pass and a summary. Stops after RUNS passes or at the deadline, whichever is first.
# Usage: scripts/wine-soak.sh RUNS [MINUTES] [ctest options]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=$1 minutes=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))
source scripts/lib/windows.sh

out=build/wine-soak
rm -rf "$out"
mkdir -p "$out/traces"
export VELMORA_WINE_TRACE_DIR=$PWD/$out/traces
deadline=$((SECONDS + minutes * 60))
passes=0 failed=0
for ((i = 1; i <= runs && SECONDS < deadline; i++)); do
  status=0
  wine_pass "$@" >"$out/pass-$i.log" 2>&1 || status=$?
  passes=$i
  tests=$(grep -oE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out/pass-$i.log" || echo "no summary")
  echo "pass $i: status $status, $tests, silent starts: $(grep -c 'before writing anything' "$out/pass-$i.log" || true)"
  [ "$status" -eq 0 ] || failed=$((failed + 1))
done
echo "wine-soak: $passes passes, $failed failed, $(ls "$out/traces" | wc -l) silent starts (traces in $out/traces)"
