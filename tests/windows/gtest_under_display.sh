#!/usr/bin/env bash
# Runs a GoogleTest program of the Windows build under Wine on a virtual X server: for tests that
# make windows. Usage: gtest_under_display.sh TEST_EXE WINEPREFIX [GTEST ARGUMENTS...]
set -uo pipefail
exe=$1
export WINEPREFIX=$2 WINEDEBUG=-all LANG=C.UTF-8
shift 2
work=$(mktemp -d /tmp/tsmerge-wine-gtest-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_display.sh"
wine "$exe" "$@"
