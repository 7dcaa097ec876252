#!/usr/bin/env bash
# Runs clang-tidy (configuration: .clang-tidy) over every source of the
# driver and of the simulated firmware, with the compile commands of a
# configured build folder (default build/test). Fails on any finding.
#
#   bash scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/test}
jobs=${SETUP_JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing: configure the build first" >&2
  exit 2
fi

files=$(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, sys
root = sys.argv[2]
seen = sorted({e["file"] for e in json.load(open(sys.argv[1]))
               if e["file"].startswith((root + "/driver/", root + "/sim/src/"))})
print("\n".join(seen))
PY
)
count=$(echo "$files" | wc -l)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# clang-tidy prints its own progress lines on stderr; the findings go to stdout.
if ! echo "$files" | xargs -P "$jobs" -n 2 clang-tidy -p "$build" --quiet > "$log" 2> /dev/null; then
  cat "$log"
  echo "tidy: findings in the driver or the simulated firmware" >&2
  exit 1
fi
if grep -q "warning:\|error:" "$log"; then
  cat "$log"
  exit 1
fi
echo "clang-tidy: $count sources of driver/ and sim/ clean"
