#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: every unit, integration and window
# test through ctest; the core's and the command line's tests once more, built with
# AddressSanitizer and UndefinedBehaviorSanitizer; then bounded fuzzing runs (a fault ctest shows
# is found sooner and more plainly than by the fuzzer); then the Windows programs' tests under
# Wine. Each part says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
part() { echo "test.sh: $1 took $((SECONDS - started)) s"; started=$SECONDS; }

bash tools/setup.sh
part "set-up and build"
ctest --test-dir build --output-on-failure -j"$jobs"
part "ctest"

# A second build without the window, every error of memory or undefined behaviour fatal. An error
# aborts the program (rather than exiting 1), so that no test that expects a failing exit status
# takes it for one.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DTSMERGE_BUILD_GUI=OFF \
  -DTSMERGE_WARNINGS_AS_ERRORS="${TSMERGE_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1} \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
part "sanitized build and ctest"

if [ -f fuzz/run.sh ]; then
  bash fuzz/run.sh "${FUZZ_SECONDS:-60}"
  part "fuzzing"
fi
# The Windows programs, built with MinGW-w64, and their tests under Wine.
bash tools/build-windows.sh
part "Windows build"
ctest --test-dir build-windows --output-on-failure -j"$jobs"
part "Windows ctest"
