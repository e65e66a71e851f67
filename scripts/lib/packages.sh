# Sourced by the set-up scripts: reads the package lists in scripts/packages/ and installs what
# is missing.

# package_names <list file>...: prints the package names of the lists, one a line.
package_names() {
  sed -e 's/#.*//' "$@" | tr -s ' \t' '\n\n' | sed '/^$/d'
}

# provided_names: the names installed packages provide besides their own, one a line (a
# Node.js build that brings its npm provides "npm", and conflicts with the package of that name).
provided_names() {
  dpkg-query -W -f='${db:Status-Abbrev}\t${Provides}\n' 2>/dev/null |
    awk -F'\t' '$1 ~ /^ii/ { n = split($2, p, ", "); for (i = 1; i <= n; i++) { sub(/ .*/, "", p[i]); print p[i] } }' |
    sed 's/:.*//' | sort -u
}

# install_packages <label> <list file>...: installs the listed packages that are neither installed
# nor provided by an installed package (apt-get update first, then apt-get install without
# recommends); sudo when not root.
install_packages() {
  local label=$1 p provided
  shift
  local missing=()
  provided=$(provided_names)
  while read -r p; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
    grep -qxF -- "$p" <<<"$provided" || missing+=("$p")
  done < <(package_names "$@")
  ((${#missing[@]})) || return 0
  echo "$label: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
