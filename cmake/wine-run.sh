#!/usr/bin/env bash
# Runs a Windows program under Wine with the mingw-w64 runtime DLLs and the program's folder on
# its DLL search path. WINEPREFIX comes from the caller (scripts/windows-test.sh makes its own);
# without one, a prefix inside the build folder is used rather than the user's own.
# VELMORA_WINE_RERUN_LOG, when set, names a file that gets one line per rerun (see below).
# VELMORA_WINE_TRACE_DIR, when set, turns Wine's process, DLL-load and exception traces on; the
# trace of a start that ended silently is kept there, every other trace is dropped, and the
# program's own output is shown without the trace lines.
set -euo pipefail
exe=$1
shift
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$exe")/.." && pwd)/wine-prefix}
# Wine maps the Linux root to drive Z:.
windir() { local p; p=$(cd "$1" && pwd); printf 'Z:%s' "${p//\//\\}"; }
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(windir "$runtime");$(windir /usr/x86_64-w64-mingw32/lib);$(windir "$(dirname "$exe")")${WINEPATH:+;$WINEPATH}"
trace_dir=${VELMORA_WINE_TRACE_DIR:-}
if [ -n "$trace_dir" ]; then
  export WINEDEBUG=+seh,+loaddll,+process
else
  export WINEDEBUG=${WINEDEBUG:--all}
fi
# Helper processes Wine starts on demand (services, the desktop window's process) inherit the
# program's standard streams and outlive it; on a pipe, the caller (ctest) would wait for them
# to close it. The program writes to a file instead, shown once it has ended.
output=$(mktemp)
trace=$(mktemp)
trap 'rm -f "$output" "$trace"' EXIT
run() {
  status=0
  wine "$exe" "$@" >"$output" 2>&1 </dev/null || status=$?
  if [ -n "$trace_dir" ]; then
    # Wine's debug lines start "<thread id>:<class>:<channel>:"; the rest is the program's.
    grep -aE '^[0-9a-f]{4,8}:(trace|fixme|err|warn):' "$output" >"$trace" || true
    grep -avE '^[0-9a-f]{4,8}:(trace|fixme|err|warn):' "$output" >"$output.own" || true
    mv "$output.own" "$output"
  fi
}
run "$@"
# Seldom (once in a few thousand starts), a program under Wine ends at start-up with an error
# and no word, before its own code has written anything (the test programs flush their first
# line before any test runs). Such a start is run once more and logged; a program that fails
# that way twice, or after writing anything, fails as it is.
if [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
  line="$(basename "$exe") $* ended with status $status before writing anything; ran it again"
  echo "wine-run: $line" >&2
  [ -z "${VELMORA_WINE_RERUN_LOG:-}" ] || echo "$line" >>"$VELMORA_WINE_RERUN_LOG"
  if [ -n "$trace_dir" ]; then
    kept=$(mktemp "$trace_dir/$(basename "$exe").XXXXXX")
    { echo "# $exe $*: status $status"; cat "$trace"; } >"$kept"
    echo "wine-run: its trace is in $kept" >&2
  fi
  run "$@"
fi
cat "$output"
[ "$status" -eq 0 ] || echo "wine-run: $(basename "$exe") ended with status $status" >&2
exit "$status"
