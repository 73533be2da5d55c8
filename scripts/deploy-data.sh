#!/usr/bin/env bash
# Builds the default language data and lays it out in a data root, one
# profile root per kind of input:
#   DATA_ROOT/pinyin/tables/morla-full-pinyin.vlx   the full-pinyin index
#   DATA_ROOT/pinyin/tables/morla-full-pinyin.aux-v1 its precomputed lookup
#                                                   tables (velto-vlx sidecar)
#   DATA_ROOT/pinyin/models/morla-grammar-v1.tsv    the default grammar
#   DATA_ROOT/shape/tables/bundled/wubi86-js60.mb   the Wubi 86 table (velto-mb)
#   DATA_ROOT/shape/tables/wubi86-js60.mb           a link to it, where scheme
#                                                   lists and text-table imports
#                                                   look for a table
#   DATA_ROOT/shape/velto.toml                      its configuration: whole-
#                                                   sentence shape input on
#   DATA_ROOT/pinyin/cache, DATA_ROOT/shape/cache   the derived files a first
#                                                   session would build (grammar
#                                                   and table caches, the shape
#                                                   sentence index and mixed
#                                                   lexicon), built from the
#                                                   deployed copies by
#                                                   velto-deploy-caches
# The shape profile finds its pinyin companion beside it (DATA_ROOT/pinyin).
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
data_targets=(velto_default_grammar velto_default_pinyin_data velto_default_shape_data)
# The target list is read whole first: grep -q stopping early would break the
# pipe and, under pipefail, fail the test for a target that is there.
targets=$(cmake --build "$BUILD" --target help)
for target in "${data_targets[@]}"; do
  if ! grep -q "^${target}[: ]" <<< "$targets"; then
    echo "deploy-data: the build tree $BUILD has no target $target (missing tool or data package?)" >&2
    exit 1
  fi
done
cmake --build "$BUILD" --target "${data_targets[@]}" velto-deploy-caches

install_file() {
  local source=$1 target=$2
  mkdir -p "$(dirname "$target")"
  cp "$source" "$target.$$"
  mv -f "$target.$$" "$target"
}
# A symbolic link to `points_to` (relative to the link's directory).
install_link() {
  local points_to=$1 link=$2
  mkdir -p "$(dirname "$link")"
  ln -sfn "$points_to" "$link.$$"
  mv -fT "$link.$$" "$link"
}

deploy_pinyin() {
  local profile=$ROOT/pinyin
  install_file "$BUILD/data/tables/morla-full-pinyin.vlx" "$profile/tables/morla-full-pinyin.vlx"
  install_file "$BUILD/data/models/morla-grammar-v1.tsv" "$profile/models/morla-grammar-v1.tsv"
  # The sidecar is written for the deployed copy itself, so it always matches it.
  "$BUILD/tools/vlx/velto-vlx" sidecar "$profile/tables/morla-full-pinyin.vlx" > /dev/null
  ls -l "$profile/tables/morla-full-pinyin.vlx" "$profile/tables/morla-full-pinyin.aux-v1" \
    "$profile/models/morla-grammar-v1.tsv"
}

deploy_shape() {
  local profile=$ROOT/shape
  install_file "$BUILD/data/shape/tables/bundled/wubi86-js60.mb" "$profile/tables/bundled/wubi86-js60.mb"
  install_link bundled/wubi86-js60.mb "$profile/tables/wubi86-js60.mb"
  install_file "$BUILD/data/shape/velto.toml" "$profile/velto.toml"
  ls -l "$profile/tables/bundled/wubi86-js60.mb" "$profile/tables/wubi86-js60.mb" "$profile/velto.toml"
}

deploy_pinyin
deploy_shape
# Last: the caches record the identities of the deployed files above.
"$BUILD/tools/caches/velto-deploy-caches" "$ROOT/pinyin" "$ROOT/shape"
echo "deploy-data: $ROOT/pinyin and $ROOT/shape ready in $(( $(date +%s) - started )) s"
