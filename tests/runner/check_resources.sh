#!/usr/bin/env bash
# Compiles the executable's resource script with the Windows resource compiler and checks
# what it holds: the manifest, icon group 101 with six images, the version block.
set -euo pipefail
windres="$1"
runner="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$windres" -I "$runner" -i "$runner/Runner.rc" -O res -o "$out/runner.res"
"$windres" -i "$out/runner.res" -O rc -o "$out/runner.rc"

fail=0
expect() {
  if ! grep -qF -- "$1" "$out/runner.rc"; then
    echo "missing from the compiled resources: $1"
    fail=1
  fi
}
expect '101 14 /* RT_GROUP_ICON */'
expect 'Has 6 elements'
expect '1 24 /* RT_MANIFEST */'
expect 'level=""asInvoker"" uiAccess=""false""'
expect 'PerMonitorV2'
expect '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
expect 'FILEVERSION 1, 1, 0, 13'
expect 'PRODUCTVERSION 1, 1, 0, 13'
expect 'BLOCK "040904e4"'
expect 'VALUE "FileVersion", "1.1.0+13"'
expect 'VALUE "ProductVersion", "1.1.0+13"'
expect 'VALUE "CompanyName", "Velmora"'
expect 'VALUE "FileDescription", "Velmora"'
expect 'VALUE "ProductName", "Velmora"'
expect 'VALUE "InternalName", "velmora"'
expect 'VALUE "OriginalFilename", "velmora.exe"'
expect 'VALUE "Translation", 0x409, 1252'
[ "$(grep -c 'RT_ICON \*/' "$out/runner.rc")" -eq 6 ] || { echo "expected six icon images"; fail=1; }

# The six images: 16, 24, 32, 48, 64 and 128 pixels at 32 bits.
sizes="$(od -An -tu1 -j6 -N96 -w16 -v "$runner/resources/app_icon.ico" | awk '{print $1 "x" $2 "@" $7}' | tr '\n' ' ')"
[ "$sizes" = "16x16@32 24x24@32 32x32@32 48x48@32 64x64@32 128x128@32 " ] || { echo "icon images: $sizes"; fail=1; }

# The manifest must be well-formed XML.
if command -v python3 >/dev/null; then
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$runner/runner.exe.manifest" ||
    { echo "the manifest is not well-formed"; fail=1; }
fi
exit "$fail"
