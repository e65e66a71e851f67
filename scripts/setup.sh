#!/usr/bin/env bash
# Installs the Debian packages the build, tests, fuzzers and benchmarks need, when missing
# (the list: scripts/packages/setup.list).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
install_packages setup scripts/packages/setup.list
