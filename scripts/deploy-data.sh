#!/usr/bin/env bash
# Builds the default language data and lays it out in a data root:
#   DATA_ROOT/pinyin/tables/morla-full-pinyin.vlx   the full-pinyin index
#   DATA_ROOT/pinyin/tables/morla-full-pinyin.aux-v1 its precomputed lookup
#                                                   tables (velto-vlx sidecar)
#   DATA_ROOT/pinyin/models/morla-grammar-v1.tsv    the default grammar
# Usage: scripts/deploy-data.sh [DATA_ROOT]   (default: deploy/ in the source tree)
# The files are built by CMake in the build tree named by VELTO_BUILD_DIR
# (default: build) and rebuilt there only when their inputs change; the data
# root receives copies, each replaced by a rename.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="${1:-deploy}"
BUILD="${VELTO_BUILD_DIR:-build}"
started=$(date +%s)

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The target list is read whole first: grep -q stopping early would break the
# pipe and, under pipefail, fail the test for a target that is there.
targets=$(cmake --build "$BUILD" --target help)
for target in velto_default_grammar velto_default_pinyin_data; do
  if ! grep -q "^${target}[: ]" <<< "$targets"; then
    echo "deploy-data: the build tree $BUILD has no target $target (missing tool or data package?)" >&2
    exit 1
  fi
done
cmake --build "$BUILD" --target velto_default_grammar velto_default_pinyin_data

install_file() {
  local source=$1 target=$2
  mkdir -p "$(dirname "$target")"
  cp "$source" "$target.$$"
  mv -f "$target.$$" "$target"
}
install_file "$BUILD/data/tables/morla-full-pinyin.vlx" "$ROOT/pinyin/tables/morla-full-pinyin.vlx"
install_file "$BUILD/data/models/morla-grammar-v1.tsv" "$ROOT/pinyin/models/morla-grammar-v1.tsv"
# The sidecar is written for the deployed copy itself, so it always matches it.
"$BUILD/tools/vlx/velto-vlx" sidecar "$ROOT/pinyin/tables/morla-full-pinyin.vlx" > /dev/null

echo "deploy-data: $ROOT/pinyin ready in $(( $(date +%s) - started )) s"
ls -l "$ROOT/pinyin/tables/morla-full-pinyin.vlx" "$ROOT/pinyin/tables/morla-full-pinyin.aux-v1" \
  "$ROOT/pinyin/models/morla-grammar-v1.tsv"
