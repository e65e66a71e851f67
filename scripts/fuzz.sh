#!/usr/bin/env bash
# Runs each fuzz target of the asan build for a bounded time, starting from its seed corpus.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 30, at most 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
((seconds <= 60)) || seconds=60
dir=build/asan/fuzz
[ -d "$dir" ] || { echo "fuzz: no targets in $dir (build the asan preset first)"; exit 1; }

status=0
for target in "$dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "=== fuzz ${name} (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work.log")
    echo "fuzz ${name}: ${runs:-?} executions, ${rate:-?}/s"
  fi
  rm -rf "$work" "$work.log"
done
exit $status
