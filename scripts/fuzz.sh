#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage of the code under test) and runs
# them: every target, or the one named, for SECONDS each (default 60).
# New inputs go to build/fuzz/tests/fuzz/scratch/TARGET; a crash leaves its
# input in build/fuzz/tests/fuzz/ (crash-*, leak-*, timeout-*). A fixed
# finding's input belongs in tests/fuzz/TARGET/regressions/, which every
# build replays.
#
#   bash scripts/fuzz.sh [TARGET] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

target=${1:-all}
seconds=${2:-60}
build=${SETUP_FUZZ_BUILD_DIR:-build/fuzz}
jobs=${SETUP_JOBS:-4}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DSETUP_SANITIZE=ON -DSETUP_WERROR="${SETUP_WERROR:-OFF}" -DSETUP_BUILD_UEFI=OFF -DSETUP_FUZZ=ON \
  -DSETUP_FUZZ_SECONDS="$seconds" > /dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ "$target" = all ]; then
  ctest --test-dir "$build" -L fuzz --output-on-failure -j "$jobs"
else
  ctest --test-dir "$build" -R "^fuzz\.${target}\$" --output-on-failure -V
fi
