# Sourced by the scripts that build for Windows; needs scripts/lib/packages.sh and
# scripts/lib/package-guard.sh sourced first, and the repository root as working folder.
# windows_prepare: installs the Windows stage's packages, builds (once) or finds the Windows
# dependencies and exports VELMORA_WINDOWS_DEPS, and builds the identity emulator for this
# machine (the main job under Wine reaches it), named by windows_emulator. With the package
# guard on, a dependency build that runs (not its download of sources) is traced and checked
# like the project's builds.

windows_lists=(scripts/packages/setup.list scripts/packages/windows.list)
windows_emulator=""

windows_prepare() {
  install_packages windows scripts/packages/windows.list
  echo "=== windows: dependencies"
  # The trace of the dependencies' builds: none when they were cached.
  local trace=$PWD/build/windows-deps/package-guard.trace
  mkdir -p "$(dirname "$trace")"
  rm -f "$trace"
  VELMORA_WINDOWS_DEPS=$(VELMORA_PACKAGE_GUARD_TRACE=$trace bash scripts/windows-deps.sh) || return
  export VELMORA_WINDOWS_DEPS
  if guard_enabled && [ -f "$trace" ]; then
    guard_check "Windows dependencies build" "$trace" "${windows_lists[@]}" -- "$PWD" \
      "$VELMORA_WINDOWS_DEPS" || return
  fi
  echo "=== windows: the identity emulator for this machine"
  [ -f build/default/build.ninja ] || cmake --preset default >/dev/null
  cmake --build build/default --target identity-emulator || return
  windows_emulator=$PWD/build/default/tools/identity_emulator/identity-emulator
}

# wine_pass [ctest options]: runs the Windows test suite (already built in build/windows) under
# Wine in a throwaway prefix and virtual display, and returns ctest's status.
# VELMORA_WINE_TRACE_DIR passes on to cmake/wine-run.sh.
wine_pass() {
  local wine_home status=0
  wine_home=$(mktemp -d)
  (
    export WINEPREFIX=$wine_home/prefix WINEARCH=win64 WINEDEBUG=-all
    # No .NET or browser engine (nothing here uses them; their installers would prompt) and no
    # debugger: a crashing test ends at once instead of waiting in Wine's debugger.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    trap 'wineserver -k 2>/dev/null || true' EXIT
    mkdir -p "$WINEPREFIX"  # the Wine server needs the folder before wineboot fills it
    # One virtual display for the prefix's whole life (Wine's desktop process keeps to the
    # display it started on), for the tests that create windows. The Wine server stays up
    # between the many short test processes.
    # wineboot without address randomisation where allowed, for the reason cmake/wine-run.sh gives.
    norand="setarch -R"
    $norand true 2>/dev/null || norand=""
    export norand
    xvfb-run -a bash -c 'wineserver -p && $norand wineboot --init >/dev/null 2>&1 &&
                         ctest --preset windows "$@"' windows-test "$@"
  ) || status=$?
  rm -rf "$wine_home"
  return "$status"
}
