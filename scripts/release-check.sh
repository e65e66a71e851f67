#!/usr/bin/env bash
# Builds the libraries and programs as a packager would: a plain Release configure with g++
# (-O3, no preset), warnings as errors as in CI. Tests and benchmarks are not built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
echo "=== release: configure and build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON \
      -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release
