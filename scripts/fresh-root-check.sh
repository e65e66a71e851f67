#!/usr/bin/env bash
# Runs the README's test command as a newcomer would: in a clean Debian root (variant minbase:
# the packages every Debian system has, and apt) made from this machine's own apt sources,
# with a clone of this repository's committed state, under chroot. Needs root (chroot, mounts).
# Prints how long each part took. The root lives in a temporary folder, removed at the end.
# Usage: scripts/fresh-root-check.sh [command run in the clone]   (default: bash scripts/test.sh)
# VELMORA_PACKAGE_GUARD is passed on, so the package guard can run there too.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-bash scripts/test.sh}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root (chroot and mounts)" >&2; exit 2; }

source "$repo/scripts/lib/packages.sh"
list=$(mktemp)
echo mmdebstrap >"$list"
install_packages fresh-root "$list"
rm -f "$list"

started=$SECONDS
work=$(mktemp -d "${TMPDIR:-/var/tmp}/velmora-fresh-root.XXXXXX")
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The machine's enabled apt sources, as they stand (one-line and deb822 files).
sources=()
[ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
((${#sources[@]})) || { echo "fresh-root: no apt sources on this machine" >&2; exit 1; }
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

echo "=== fresh-root: a clean $suite root (minbase) in $root"
mmdebstrap --quiet --variant=minbase "$suite" "$root" "${sources[@]}"
made=$SECONDS

# What a booted machine has that a bare root lacks: name resolution and the kernel's folders.
cp /etc/resolv.conf "$root/etc/resolv.conf"
[ -f "$root/etc/hosts" ] || printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
bind() {  # bind <kind> <target>: mounts and remembers it for the cleanup
  mkdir -p "$root$2"
  case $1 in
    proc) mount -t proc proc "$root$2" ;;
    sysfs) mount -t sysfs sysfs "$root$2" ;;
    *) mount --rbind "$1" "$root$2" && mount --make-rslave "$root$2" ;;
  esac
  mounts+=("$root$2")
}
bind proc /proc
bind sysfs /sys
bind /dev /dev

# The committed state only, as a fresh clone has it.
git clone --quiet --no-hardlinks "$repo" "$root/work/velmora"
echo "=== fresh-root: $command"
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb ${VELMORA_PACKAGE_GUARD:+VELMORA_PACKAGE_GUARD=$VELMORA_PACKAGE_GUARD} \
  /bin/bash -c 'cd /work/velmora && '"$command" || status=$?
echo "fresh-root: root made in $((made - started)) s, command ended with status $status after" \
     "$((SECONDS - made)) s"
exit "$status"
