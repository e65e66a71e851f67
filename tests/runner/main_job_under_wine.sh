#!/usr/bin/env bash
# The main job on Windows: velmora.exe under Wine runs the default UI-side script against the
# identity emulator (a Linux process on loopback), then a second run finds the user in Wine's
# Credential Manager, restores it and deletes the account; then the error paths, the e-mail flows,
# and the exit codes of a failed and of unusable scripts.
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

# run_script <script path> <expected exit code> [text the output must hold]
run_script() {
  local status=0
  echo "velmora.exe --script $1"
  (cd "$work" && USE_AUTH_EMULATOR=1 AUTH_EMULATOR_PORT=$emulator_port \
    "$wine_run" "$velmora" --script "$1") >"$work/out" 2>&1 || status=$?
  cat "$work/out"
  if [ "$status" -ne "$2" ]; then
    echo "exit code $status, expected $2" >&2
    exit 1
  fi
  if [ -n "${3:-}" ] && ! grep -qF -- "$3" "$work/out"; then
    echo "the output lacks: $3" >&2
    exit 1
  fi
}

run_script "$examples/main.vscript" 0
run_script "$examples/restore.vscript" 0
run_script "$examples/auth_errors.vscript" 0
run_script "$examples/email_actions.vscript" 0
printf 'expect ok\n' >"$work/failing.vscript"
run_script "$work/failing.vscript" 1 "script failed"
printf 'call\n' >"$work/unusable.vscript"
run_script "$work/unusable.vscript" 2 "unusable.vscript:1:"
mkdir "$work/folder.vscript"
run_script "$work/folder.vscript" 2 "folder.vscript: is not a regular file"
echo "every run behaved"
