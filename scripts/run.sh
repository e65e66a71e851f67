#!/usr/bin/env bash
# The main job: build what is missing, start the local identity emulator on a free port, run
# velmora with the default UI script against it, run it again to show the user restored from
# storage (that run deletes the account), run the error-path script, the e-mail flows (their
# mailed codes read from the emulator) and the provider sign-in (the script plays the system
# browser on the emulator's provider page), and stop the emulator.
# Exit code 0 when every step behaves.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build build/default -j"$(nproc)" --target velmora identity-emulator

velmora="$root/build/default/runner/velmora"
emulator="$root/build/default/tools/identity_emulator/identity-emulator"

# One scratch folder: the data folder (persisted user, heartbeat) and the working directory.
work="$(mktemp -d)"
source scripts/lib/emulator.sh
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT

if ! start_emulator "$emulator" "$work"; then
  echo "run: the identity emulator is not usable" >&2
  exit 1
fi
port=$emulator_port
echo "run: identity emulator on 127.0.0.1:$port"

run_script() {
  echo
  echo "run: velmora --script $1"
  (cd "$work" && env HOME="$work" XDG_DATA_HOME="$work/data" USE_AUTH_EMULATOR=1 AUTH_EMULATOR_PORT="$port" \
    "$velmora" --script "$root/$1")
}

mkdir -p "$work/data"
status=0
run_script examples/main.vscript || status=1
[ "$status" -eq 0 ] && { run_script examples/restore.vscript || status=1; }
[ "$status" -eq 0 ] && { run_script examples/auth_errors.vscript || status=1; }
[ "$status" -eq 0 ] && { run_script examples/email_actions.vscript || status=1; }
[ "$status" -eq 0 ] && { run_script examples/provider_sign_in.vscript || status=1; }

echo
if [ "$status" -eq 0 ]; then echo "run: every step behaved"; else echo "run: a step failed" >&2; fi
exit "$status"
