#!/usr/bin/env bash
# Builds both targets and runs every test (GoogleTest suites and the
# real-firmware run, all through CTest). Host code is built with
# AddressSanitizer and UndefinedBehaviorSanitizer unless SETUP_SANITIZE=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${SETUP_TEST_BUILD_DIR:-build/test}
sanitize=${SETUP_SANITIZE:-ON}
jobs=${SETUP_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE="$sanitize" -DSETUP_WERROR="${SETUP_WERROR:-OFF}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Static analysis of the driver and the simulated firmware (.clang-tidy).
bash scripts/tidy.sh "$build"

# Every fuzz target for a short, bounded time (clang and libFuzzer, their own
# build folder). The main suite runs last, so that CTest's summary of it
# ends the output.
if [ "${SETUP_FUZZ_RUN:-ON}" = ON ]; then
  SETUP_JOBS="$jobs" bash scripts/fuzz.sh all "${SETUP_FUZZ_SECONDS:-15}"
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs"
