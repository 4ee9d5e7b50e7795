#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: every unit, integration and window
# test through ctest, then bounded fuzzing runs (a fault ctest shows is found sooner and more
# plainly than by the fuzzer), then the Windows programs' tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
if [ -f fuzz/run.sh ]; then
  bash fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
# The Windows programs, built with MinGW-w64, and their tests under Wine.
bash tools/build-windows.sh
ctest --test-dir build-windows --output-on-failure -j"$(nproc)"
