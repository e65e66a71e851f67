#!/usr/bin/env bash
# The main job on Windows: velmora.exe under Wine runs the default UI-side script against the
# identity emulator (a Linux process on loopback), then a second run finds the user in Wine's
# Credential Manager, restores it and deletes the account.
# Usage: main_job_under_wine.sh <wine-run.sh> <velmora.exe> <identity-emulator> <examples folder>
set -euo pipefail
wine_run=$1 velmora=$2 emulator=$3 examples=$4

work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/emulator.sh"
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT

start_emulator "$emulator" "$work"
echo "identity emulator on 127.0.0.1:$emulator_port"

run_script() {
  echo "velmora.exe --script $1"
  (cd "$work" && USE_AUTH_EMULATOR=1 AUTH_EMULATOR_PORT=$emulator_port \
    "$wine_run" "$velmora" --script "$examples/$1")
}

run_script main.vscript
run_script restore.vscript
echo "both runs behaved"
