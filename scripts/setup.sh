#!/usr/bin/env bash
# Installs the Debian packages the build, tests, fuzzers and benchmarks need, when missing
# (the list: scripts/packages/setup.list), and the npm packages of the real-browser test
# (tests/browser/package-lock.json), when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/browser.sh
install_packages setup scripts/packages/setup.list
install_browser_modules
