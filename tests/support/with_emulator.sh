#!/usr/bin/env bash
# Runs a test program with a fresh identity emulator of its own (a Linux process on loopback),
# named to it by VELMORA_TEST_EMULATOR; the emulator ends with the program. Listing the tests
# needs none.
# Usage: with_emulator.sh <identity-emulator binary> <command> [arguments...]
set -euo pipefail
emulator=$1
shift
for arg in "$@"; do
  [ "$arg" != --gtest_list_tests ] || exec "$@"
done
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/emulator.sh"
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT
start_emulator "$emulator" "$work" velmora-local
status=0
VELMORA_TEST_EMULATOR=127.0.0.1:$emulator_port "$@" || status=$?
exit "$status"
