#!/usr/bin/env bash
# Configures, builds and runs every test (CTest).
# Usage: scripts/test.sh [build-dir [cmake-option...]]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
shift $(( $# > 0 ? 1 : 0 ))
JOBS="$(nproc)"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
