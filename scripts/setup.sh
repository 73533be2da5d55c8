#!/usr/bin/env bash
# Installs dependencies, builds, deploys the default data and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
VELTO_BUILD_DIR=build scripts/deploy-data.sh
# Until sessions can be opened, the main job checks the deployed index in full.
build/tools/vlx/velto-vlx verify deploy/pinyin/tables/morla-full-pinyin.vlx
echo "Mivora输入法 core built: build/mobile-core/libvelto_mobile_core.so"
