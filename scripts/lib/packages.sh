# Sourced by the set-up scripts: reads the package lists in scripts/packages/ and installs what
# is missing.

# package_names <list file>...: prints the package names of the lists, one a line.
package_names() {
  sed -e 's/#.*//' "$@" | tr -s ' \t' '\n\n' | sed '/^$/d'
}

# install_packages <label> <list file>...: installs the listed packages that are not installed
# (apt-get update first, then apt-get install without recommends); sudo when not root.
install_packages() {
  local label=$1 p
  shift
  local missing=()
  while read -r p; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done < <(package_names "$@")
  ((${#missing[@]})) || return 0
  echo "$label: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
