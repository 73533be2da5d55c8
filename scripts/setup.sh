#!/usr/bin/env bash
# Installs dependencies, builds, deploys the default data and runs the main
# job: typing a few pinyin and Wubi inputs through the core library's C
# interface and showing the Chinese it offers.
# The data root is VELTO_DATA_ROOT when set, else deploy/ in the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
DATA_ROOT="${VELTO_DATA_ROOT:-deploy}"
VELTO_BUILD_DIR=build scripts/deploy-data.sh "$DATA_ROOT"
echo "Mivora输入法 core built: build/mobile-core/libvelto_mobile_core.so"
echo
echo "全拼（velto-type：逐键输入，显示第一页候选）："
build/tools/typing/velto-type --data-root "$DATA_ROOT/pinyin" nihao woshizhongguoren
echo "自然码双拼："
build/tools/typing/velto-type --data-root "$DATA_ROOT/pinyin" --scheme natural wouivsgorf
echo "五笔 86（形码配置根 shape/，整句的词来自同级的 pinyin/）："
build/tools/typing/velto-type --shape-root "$DATA_ROOT/shape" wqvbtrwu
