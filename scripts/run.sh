#!/usr/bin/env bash
# The main job: boots the driver in the simulated firmware and, on a
# terminal, opens the setup menus; in a pipe it prints the boot report and
# every form set as text. Extra arguments go to the previewer
# (`bash scripts/run.sh --help`).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2

build=${SETUP_RUN_BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$build" --target setup-preview -j "$(nproc)" >&2
exec "$build/tools/preview/setup-preview" "$@"
