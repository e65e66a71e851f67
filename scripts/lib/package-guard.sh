# Sourced by the build scripts: the package guard. With VELMORA_PACKAGE_GUARD=1 a build runs
# under a trace of the files it opens and the programs it runs (the programs those start in
# turn included), and every such file outside the source and build trees must come from a
# Debian package the project installs: one named in the lists, one in their dependency
# closure, or one every Debian system has (Essential, or of priority required).
# Needs strace (setup.list), dpkg-query and apt-cache.

guard_enabled() { [ "${VELMORA_PACKAGE_GUARD:-0}" = 1 ]; }

# guard_run <trace file> <command...>: runs the command; with the guard on, under the trace.
# Returns the command's status.
guard_run() {
  local trace=$1
  shift
  guard_enabled || { "$@"; return; }
  mkdir -p "$(dirname "$trace")"
  # Successful calls only; -y prints the file behind each returned descriptor, so relative
  # and symlinked paths arrive resolved.
  strace -f -qq -z -y --seccomp-bpf -e signal=none \
    -e trace=execve,open,openat,openat2,creat -o "$trace" "$@"
}

# guard_build <preset> <build dir> <list file>... [-- <configure options>...]: configures and
# builds the preset into the folder. With the guard on, the folder is emptied first (one clean
# build), the build is traced, and guard_check runs over the trace.
guard_build() {
  local preset=$1 dir=$2
  shift 2
  local lists=()
  while (($#)) && [ "$1" != -- ]; do lists+=("$1"); shift; done
  (($#)) && shift
  local trace=$dir/package-guard.trace
  if guard_enabled; then
    rm -rf "$dir"
    mkdir -p "$dir"
  fi
  guard_run "$trace" bash -c 'cmake --preset "$1" -B "$2" "${@:3}" >/dev/null && cmake --build "$2"' \
    guard-build "$preset" "$dir" "$@" || return
  guard_enabled || return 0
  guard_check "$preset build" "$trace" "${lists[@]}" -- "$PWD" ${VELMORA_WINDOWS_DEPS:+"$VELMORA_WINDOWS_DEPS"}
}

# guard_check <label> <trace file> <list file>... -- <tree>...: maps every file the trace read
# or ran outside the trees (and outside /proc, /sys, /dev, /run and the temporary folders) to
# its package (dpkg -S). /etc is left out too: it holds this machine's settings, which
# programs read where present (the linker every ld.so.conf.d entry, the C library the locale
# aliases). Fails, naming each package that the lists do not install and a file of it that
# was used. Files of no package are listed as a note: they belong to the machine, not Debian.
guard_check() (
  # Its pipelines end in lookups that miss (files of no package) by design.
  set +e +o pipefail
  local label=$1 trace=$2
  shift 2
  local lists=() trees=()
  while (($#)) && [ "$1" != -- ]; do lists+=("$1"); shift; done
  (($#)) && shift
  trees=("$@" /etc /proc /sys /dev /run /tmp /var/tmp ${TMPDIR:+"$TMPDIR"})
  local work
  work=$(mktemp -d)

  # Files read (open calls that return a descriptor, not for writing only, not folders) and
  # programs run (execve's path, resolved through its symlinks and alternatives).
  awk '
    / execve\(/ {
      if (match($0, /execve\("[^"]*"/)) print "x\t" substr($0, RSTART + 8, RLENGTH - 9)
      next
    }
    /O_WRONLY|O_DIRECTORY/ { next }
    match($0, / = [0-9]+<.*>$/) {
      path = substr($0, RSTART, RLENGTH)
      sub(/^ = [0-9]+</, "", path); sub(/>$/, "", path); sub(/ \(deleted\)$/, "", path)
      print "r\t" path
    }' "$trace" | sort -u >"$work/raw"
  while IFS=$'\t' read -r kind path; do
    if [ "$kind" = x ]; then path=$(readlink -f -- "$path" 2>/dev/null) || continue; fi
    [ -f "$path" ] && printf '%s\n' "$path"
  done <"$work/raw" | sort -u | awk -v trees="$(printf '%s\n' "${trees[@]}")" '
    BEGIN { n = split(trees, t, "\n"); for (i = 1; i <= n; i++) sub(/\/+$/, "", t[i]) }
    { for (i = 1; i <= n; i++) if (t[i] != "" && index($0, t[i] "/") == 1) next; print }
  ' >"$work/files"

  # Owners. With /bin, /sbin and /lib* merged into /usr, dpkg may list a file under either name.
  sed -nE 's#^/usr(/(bin|sbin|lib|lib32|lib64|libx32)/.*)#\1#p' "$work/files" |
    cat "$work/files" - | xargs -r -d '\n' dpkg-query -S 2>/dev/null |
    grep -v '^diversion by' |
    awk '{ i = index($0, ": /"); pkgs = substr($0, 1, i - 1); path = substr($0, i + 2)
           if (path ~ /^\/(bin|sbin|lib|lib32|lib64|libx32)\//) path = "/usr" path
           gsub(/:[a-z0-9_]+/, "", pkgs); gsub(/, /, " ", pkgs)
           print path "\t" pkgs }' | sort -u >"$work/owners"

  # What the lists install: the packages named, their installed dependencies, recursively,
  # without recommends (setup installs none), and what every Debian system has.
  local listed
  listed=$(package_names "${lists[@]}")
  {
    printf '%s\n' "$listed"
    # shellcheck disable=SC2086
    apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
      --no-breaks --no-replaces --no-enhances $listed 2>/dev/null | grep -v '^ ' | tr -d '<>'
    dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' |
      awk '$2 == "yes" || $3 == "required" { print $1 }'
  } | sed 's/:.*//' | sort -u >"$work/allowed"

  local status=0
  awk -F'\t' -v label="$label" -v lists="${lists[*]}" '
    FILENAME == ARGV[1] { allowed[$1] = 1; next }
    FILENAME == ARGV[2] { owners[$1] = owners[$1] " " $2; next }
    {
      files++
      if (!($0 in owners)) { unowned[++nu] = $0; next }
      n = split(owners[$0], o, " "); ok = 0
      for (i = 1; i <= n; i++) { used[o[i]] = 1; if (o[i] in allowed) ok = 1 }
      if (ok) next
      key = o[1]; for (i = 2; i <= n; i++) key = key " or " o[i]
      if (!(key in first)) { first[key] = $0; order[++nk] = key }
      more[key]++
    }
    END {
      for (p in used) packages++
      if (nu) {
        printf "package-guard: %s: %d files of no package (generated, or of this machine):\n", label, nu
        for (i = 1; i <= nu && i <= 8; i++) print "  " unowned[i]
        if (nu > 8) printf "  and %d more\n", nu - 8
      }
      if (nk) {
        printf "package-guard: %s uses packages that %s do not install:\n", label, lists
        for (i = 1; i <= nk; i++) {
          k = order[i]
          extra = (more[k] > 1) ? sprintf(" (and %d more files)", more[k] - 1) : ""
          printf "  %s: %s%s\n", k, first[k], extra
        }
        exit 1
      }
      printf "package-guard: %s: %d files outside the source and build trees, from %d packages, all installed by %s\n",
             label, files, packages, lists
    }' "$work/allowed" "$work/owners" "$work/files" || status=1
  rm -rf "$work"
  exit "$status"
)
