# Sourced by scripts that need the local identity emulator as a process of its own.
# start_emulator <identity-emulator binary> <scratch folder> [project id]: starts it on a free
# loopback port (project "velmora-demo" unless named) and sets emulator_pid and emulator_port; returns 1 (with its error output shown) when it does
# not start. stop_emulator: ends it; safe to call more than once.

emulator_pid=""
emulator_port=""

start_emulator() {
  local binary=$1 scratch=$2 project=${3:-velmora-demo} first_line port
  # Port 0: the emulator picks a free port and names it on its first line of output.
  mkfifo "$scratch/emulator.out"
  "$binary" --host 127.0.0.1 --port 0 --project "$project" --quiet \
    >"$scratch/emulator.out" 2>"$scratch/emulator.err" &
  emulator_pid=$!
  exec {emulator_fd}<"$scratch/emulator.out"
  if ! IFS= read -r -t 30 first_line <&"$emulator_fd"; then
    echo "the identity emulator did not start" >&2
    cat "$scratch/emulator.err" >&2 || true
    return 1
  fi
  cat <&"$emulator_fd" >/dev/null &  # keep draining its output
  port="${first_line##*:}"
  port="${port%%/*}"
  case "$port" in
    ''|*[!0-9]*) echo "no port in the emulator's first line: $first_line" >&2; return 1 ;;
  esac
  emulator_port=$port
}

stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}
