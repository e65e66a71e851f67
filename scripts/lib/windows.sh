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
