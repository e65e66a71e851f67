#!/usr/bin/env bash
# Checks that no include in nimbus/auth runs from a lower part to a higher one, and that the
# client names no concrete transport. Prints each offending include; exit status 1 if any.
# Parts, lowest first (a file may include its own part and any lower one):
#   0 public headers at the top (the interface: auth.h, user.h, credential.h, ...)
#   1 rpc/          the wire layer
#   2 the top-level sources of values and credentials (credential.cc, auth_error.cc, ...)
#   3 state/        the client's state
#   4 jobs/         promises, scheduling, performing, the token job
#   5 persistence/ and refresh/
#   6 flows/        steps the operations share
#   7 the classes' own files: Auth's and User's operations, the hooks, the Auth's listeners
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    rpc/*) echo 1 ;;
    state/*) echo 3 ;;
    jobs/*) echo 4 ;;
    persistence/* | refresh/*) echo 5 ;;
    flows/*) echo 6 ;;
    auth.cc | auth_*.cc | user.cc | user_*.cc | function_registry_hooks.* | internal_listeners.*) echo 7 ;;
    */*) echo "unknown part: $1" >&2; exit 2 ;;
    *.h) echo 0 ;;
    *) echo 2 ;;
  esac
}

bad=0
while IFS= read -r file; do
  from=${file#nimbus/auth/}
  from_rank=$(rank "$from")
  while IFS= read -r included; do
    to_rank=$(rank "$included")
    if ((to_rank > from_rank)); then
      echo "$from ($from_rank) includes $included ($to_rank)"
      bad=1
    fi
  done < <(sed -n 's|^#include "nimbus/auth/\([^"]*\)".*|\1|p' "$file")
  if grep -Eq '^#include ("nimbus/rest/transport_curl\.h"|<curl/)' "$file"; then
    echo "$from names a concrete transport"
    bad=1
  fi
done < <(find nimbus/auth -name '*.h' -o -name '*.cc' | sort)
exit "$bad"
