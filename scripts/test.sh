#!/usr/bin/env bash
# Builds everything and runs every test: unit, processor and the built VST3 through a host.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir="${ZOLVA_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs"

# Editor checks need a display; give them a virtual one when there is none.
run=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  run=(xvfb-run -a)
fi
"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure
