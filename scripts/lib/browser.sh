# Sourced by the set-up scripts: the npm packages of the real-browser test, as
# tests/browser/package-lock.json pins them, in a cache folder named by the lock's digest
# (a fresh clone finds them there; a changed lock gets a folder of its own).
# tests/browser/CMakeLists.txt names the same folder for the test.

browser_lock=tests/browser/package-lock.json

# browser_modules_dir: prints the folder for the current lock.
browser_modules_dir() {
  local digest
  digest=$(sha256sum "$browser_lock" | cut -c1-16) || return
  printf '%s/velmora-browser/%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}" "$digest"
}

# install_browser_modules: `npm ci` into the folder when it is not complete. Install scripts
# of the packages do not run; npm checks every package against the lock's digest. Built
# aside and moved in at once, so an interrupted install leaves nothing that looks complete.
install_browser_modules() {
  local dir stage
  dir=$(browser_modules_dir) || return
  [ -f "$dir/.complete" ] && return 0
  echo "setup: installing the npm packages of $browser_lock"
  mkdir -p "$(dirname "$dir")"
  stage=$(mktemp -d "$dir.XXXXXX") || return
  cp tests/browser/package.json "$browser_lock" "$stage/"
  if ! (cd "$stage" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    rm -rf "$stage"
    return 1
  fi
  touch "$stage/.complete"
  rm -rf "$dir"
  # Another set-up may have moved its copy in meanwhile: either one is the same.
  mv -T "$stage" "$dir" 2>/dev/null || rm -rf "$stage"
}

# browser_modules_check: the installed tree is exactly the lock's (npm ls: nothing missing,
# extraneous or of another version), and the lock pins each package by version and digest.
# Status 1, naming what is wrong, otherwise.
browser_modules_check() {
  local dir
  dir=$(browser_modules_dir) || return
  if [ ! -f "$dir/.complete" ]; then
    echo "package-guard: the npm packages of $browser_lock are not installed in $dir" >&2
    return 1
  fi
  node -e '
    const lock = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    let bad = 0;
    for (const [path, entry] of Object.entries(lock.packages || {})) {
      if (path === "") continue;
      if (!/^\d+\.\d+\.\d+$/.test(entry.version || "") || !/^sha512-/.test(entry.integrity || "")) {
        console.error(`package-guard: ${path} is not pinned by version and sha512 digest in ${process.argv[1]}`);
        bad = 1;
      }
    }
    process.exit(bad);' "$browser_lock" || return 1
  if ! (cd "$dir" && npm ls --all >/dev/null 2>&1); then
    echo "package-guard: $dir does not hold exactly the packages of $browser_lock (npm ls --all there tells)" >&2
    return 1
  fi
  echo "package-guard: npm packages: $(cd "$dir" && npm ls --all --parseable | tail -n +2 | wc -l) installed, as $browser_lock pins them"
}
