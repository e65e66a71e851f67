#!/usr/bin/env bash
# Runs a Windows program under Wine with the mingw-w64 runtime DLLs and the program's folder on
# its DLL search path. WINEPREFIX comes from the caller (scripts/windows-test.sh makes its own);
# without one, a prefix inside the build folder is used rather than the user's own.
# Wine's errors and its process, DLL-load and exception traces are captured apart from the
# program's own output: a program that ends with an error before writing a word fails with
# that trace shown (and, with VELMORA_WINE_TRACE_DIR set, kept there); otherwise it is dropped.
# WINEDEBUG set by the caller replaces those channels (and is then shown as it comes).
set -euo pipefail
exe=$1
shift
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$exe")/.." && pwd)/wine-prefix}
# Wine maps the Linux root to drive Z:.
windir() { local p; p=$(cd "$1" && pwd); printf 'Z:%s' "${p//\//\\}"; }
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(windir "$runtime");$(windir /usr/x86_64-w64-mingw32/lib);$(windir "$(dirname "$exe")")${WINEPATH:+;$WINEPATH}"
capture=1
if [ -n "${WINEDEBUG:-}" ] && [ "$WINEDEBUG" != -all ]; then
  capture=0
else
  # "-all" first: the rest then adds to nothing, and the wine launcher gives no 32-bit hint.
  export WINEDEBUG=-all,err+all,+loaddll,+process,+seh
fi
# Helper processes Wine starts on demand (services, the desktop window's process) inherit the
# program's standard streams and outlive it; on a pipe, the caller (ctest) would wait for them
# to close it. The program writes to a file instead, shown once it has ended.
output=$(mktemp)
trace=$(mktemp)
trap 'rm -f "$output" "$trace" "$output.own"' EXIT
# Without address randomisation. Debian's Wine has no preloader to reserve the fixed addresses
# Windows programs expect before Linux lays out the process, and Linux puts the loader's heap
# anywhere in the gigabyte after it, so about one start in a few thousand found the heap on the
# shared user data page (0x7ffe0000) and ended at once ("failed to map the shared user data:
# c0000018", shown only with Wine's errors on). Unrandomised, the heap follows the loader.
# Where the system forbids the change (some container profiles), Wine runs as it is.
norand=(setarch -R)
"${norand[@]}" true 2>/dev/null || norand=()
status=0
"${norand[@]}" wine "$exe" "$@" >"$output" 2>&1 </dev/null || status=$?
if [ "$capture" -eq 1 ]; then
  # Wine's lines start "<thread id>:<class>:<channel>:"; the rest is the program's.
  wine_line='^[0-9a-f]{4,8}:(trace|fixme|err|warn):'
  grep -aE "$wine_line" "$output" >"$trace" || true
  grep -avE "$wine_line" "$output" >"$output.own" || true
  mv "$output.own" "$output"
fi
cat "$output"
if [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
  echo "wine-run: $(basename "$exe") $* ended with status $status before writing anything" >&2
  if [ "$capture" -eq 1 ]; then
    if [ -n "${VELMORA_WINE_TRACE_DIR:-}" ]; then
      kept=$(mktemp "$VELMORA_WINE_TRACE_DIR/$(basename "$exe").XXXXXX")
      { echo "# $exe $*: status $status"; cat "$trace"; } >"$kept"
    fi
    echo "wine-run: Wine's trace of that start:" >&2
    tail -n 200 "$trace" >&2
  fi
fi
[ "$status" -eq 0 ] || echo "wine-run: $(basename "$exe") ended with status $status" >&2
exit "$status"
