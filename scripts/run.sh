#!/usr/bin/env bash
# The main job: build what is missing, start the local identity emulator on a free port, run
# velmora with the default UI script against it, run it again to show the user restored from
# storage (that run deletes the account), run the error-path script, and stop the emulator.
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
emulator_pid=""
cleanup() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Port 0: the emulator picks a free port and names it on its first line of output.
mkfifo "$work/emulator.out"
"$emulator" --host 127.0.0.1 --port 0 --project velmora-demo --quiet >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
exec 3<"$work/emulator.out"
if ! IFS= read -r -t 30 first_line <&3; then
  echo "run: the identity emulator did not start" >&2
  cat "$work/emulator.err" >&2 || true
  exit 1
fi
cat <&3 >/dev/null &  # keep draining its output
port="${first_line##*:}"
port="${port%%/*}"
case "$port" in
  ''|*[!0-9]*) echo "run: no port in the emulator's first line: $first_line" >&2; exit 1 ;;
esac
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

echo
if [ "$status" -eq 0 ]; then echo "run: every step behaved"; else echo "run: a step failed" >&2; fi
exit "$status"
