#!/usr/bin/env bash
# Installs the build into a temporary prefix, starts the Debian fcitx5 with
# the installed add-on on a private session bus, and types "nihao" and a
# space through Fcitx5's D-Bus frontend: 你好 must be committed. Then the
# configuration tool's calls: GetConfig lists the installed schemes, and
# SetConfig reaches the profile's velto.toml.
# Usage: run_smoke.sh BUILD_DIR CLIENT BUS_CONFIG SYSTEM_ADDON_DIR
set -euo pipefail
build=$1 client=$2 bus_config=$3 system_addons=$4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velto-smoke.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
addon=$(find "$prefix" -path '*/fcitx5/velto.so' | head -n 1)
if [ -z "$addon" ] || [ ! -f "$prefix/share/fcitx5/addon/velto.conf" ] ||
   [ ! -f "$prefix/share/fcitx5/inputmethod/velto.conf" ] ||
   [ ! -f "$prefix/share/velto/pinyin/tables/morla-full-pinyin.vlx" ]; then
  echo "smoke: the install lacks the add-on, its descriptors or the default data" >&2
  cat "$tmp/install.log" >&2
  exit 1
fi

# What a user of a /usr/local-like prefix sets: where the add-on lives and
# where the system data root is. Everything else is a fresh home.
export HOME=$tmp/home
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
export XDG_DATA_DIRS=$prefix/share:/usr/share
export FCITX_ADDON_DIRS=$(dirname "$addon"):$system_addons
export VELTO_SYSTEM_DATA_ROOT=$prefix/share/velto
unset DISPLAY WAYLAND_DISPLAY VELTO_DATA_ROOT
mkdir -p "$HOME" "$XDG_CONFIG_HOME/fcitx5" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$XDG_CONFIG_HOME/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=velto

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=velto
Layout=

[GroupOrder]
0=Default
PROFILE

export VELTO_SMOKE_CLIENT=$client VELTO_SMOKE_LOG=$tmp/fcitx5.log
status=0
dbus-run-session --config-file="$bus_config" -- bash -c '
  fcitx5 --disable=all --enable=keyboard,dbus,dbusfrontend,velto > "$VELTO_SMOKE_LOG" 2>&1 &
  fcitx=$!
  "$VELTO_SMOKE_CLIENT" --keep-running; status=$?
  call() { LC_ALL=C.UTF-8 gdbus call --session --dest org.fcitx.Fcitx5 --object-path /controller \
             --method "org.fcitx.Fcitx.Controller1.$1" "${@:2}"; }
  if [ $status -eq 0 ]; then
    if ! call GetConfig fcitx://config/addon/velto > "$VELTO_SMOKE_LOG.config" ||
       ! grep -q "Morla全拼" "$VELTO_SMOKE_LOG.config"; then
      echo "smoke: GetConfig does not list the pinyin schemes" >&2; cat "$VELTO_SMOKE_LOG.config" >&2; status=1
    fi
  fi
  if [ $status -eq 0 ]; then
    if ! call SetConfig fcitx://config/addon/velto "<{\"PinyinEngine\": <{\"PageSize\": <\"7\">}>}>" > /dev/null ||
       ! grep -q "^page_size = 7" "$XDG_DATA_HOME/velto/pinyin/velto.toml"; then
      echo "smoke: SetConfig did not reach velto.toml" >&2; status=1
    fi
  fi
  call Exit > /dev/null 2>&1 || true
  # The client asked Fcitx5 to exit; make sure it did.
  for _ in $(seq 100); do kill -0 $fcitx 2>/dev/null || break; sleep 0.1; done
  if kill -0 $fcitx 2>/dev/null; then echo "smoke: fcitx5 did not exit" >&2; kill $fcitx; status=1; fi
  wait $fcitx || true
  exit $status' || status=$?
if [ "$status" -ne 0 ]; then
  echo "smoke: failed; the fcitx5 log follows" >&2
  cat "$tmp/fcitx5.log" >&2
fi
# The user root was prepared from the installed system root.
if [ "$status" -eq 0 ] && [ ! -L "$XDG_DATA_HOME/velto/pinyin/tables/morla-full-pinyin.vlx" ]; then
  echo "smoke: the user data root was not prepared" >&2
  status=1
fi
exit "$status"
