#!/usr/bin/env bash
# Follows the README's install steps for the prefixes /usr/local and /usr
# (into a scratch DESTDIR, the paths the README names mapped below it),
# gives Fcitx5 the variables the README gives, starts the Debian fcitx5 on a
# private session bus and drives it over D-Bus as an application and a panel
# do (dbus_smoke.cpp), with the installed programs first on the search path.
# Then the configuration tool's calls: GetConfig lists the installed schemes,
# SetConfig reaches the profile's velto.toml, and a value another program
# wrote there meanwhile survives the next save. For /usr, Fcitx5 is then
# killed while words are being committed, and those committed long enough
# before are in the store. Last, restarts: a mode another program chose is
# kept, and so is the user's theme, until a skin is chosen in the
# configuration tool.
# Usage: run_smoke.sh BUILD_DIR CLIENT BUS_CONFIG README MULTIARCH
set -euo pipefail
build=$1 client=$2 bus_config=$3 readme=$4 multiarch=$5

# Under the test run's scratch (VELTO_TEST_TMP) when CTest runs it.
scratch=${VELTO_TEST_TMP:-${TMPDIR:-/tmp}}
mkdir -p "$scratch"
tmp=$(mktemp -d "$scratch/velto-smoke.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The README's text for one thing, with <multiarch> filled in; the test
# fails when the README no longer says it.
readme_value() {
  local found
  found=$(grep -o -m1 -E "$1" "$readme" || true)
  if [ -z "$found" ]; then
    echo "smoke: the README does not say $2" >&2
    return 1
  fi
  printf '%s\n' "${found//<multiarch>/$multiarch}"
}

# Every element of a colon-separated list that lies below the prefix, moved
# below the scratch DESTDIR.
below_destdir() {
  local out=() part
  IFS=: read -ra parts <<< "$1"
  for part in "${parts[@]}"; do
    case $part in "$prefix"/*) part=$dest$part ;; esac
    out+=("$part")
  done
  (IFS=:; printf '%s\n' "${out[*]}")
}

run_prefix() {
  prefix=$1
  dest=$tmp/dest${prefix//\//-}
  home=$tmp/home${prefix//\//-}
  DESTDIR=$dest cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"

  local addon_dirs system_root
  if [ "$prefix" = /usr ]; then
    # Nothing to set for /usr: the add-on lies where the system's Fcitx5
    # looks, and the data where the add-on looks by default.
    local addon
    addon=$(readme_value '`/usr/lib/<multiarch>/fcitx5/velto\.so`' "where the add-on goes") || return 1
    addon=${addon//\`/}
    addon_dirs="$dest$(dirname "$addon"):/usr/lib/$multiarch/fcitx5"
    system_root=$dest/usr/share/velto
  else
    addon_dirs=$(readme_value '^ +FCITX_ADDON_DIRS=[^ ]+' "FCITX_ADDON_DIRS") || return 1
    system_root=$(readme_value '^ +VELTO_SYSTEM_DATA_ROOT=[^ ]+' "VELTO_SYSTEM_DATA_ROOT") || return 1
    addon_dirs=$(below_destdir "${addon_dirs#*=}")
    system_root=$(below_destdir "${system_root#*=}")
  fi
  echo "smoke: $prefix: FCITX_ADDON_DIRS=$addon_dirs VELTO_SYSTEM_DATA_ROOT=$system_root"
  if [ ! -f "$system_root/pinyin/tables/morla-full-pinyin.vlx" ] ||
     [ ! -f "$dest$prefix/share/fcitx5/themes/velto/theme.conf" ]; then
    echo "smoke: the install lacks the default data or the skins" >&2
    cat "$tmp/install.log" >&2
    return 1
  fi
  check_programs || return 1

  # A fresh home whose classic interface uses another theme.
  export HOME=$home
  export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
  export XDG_RUNTIME_DIR=$home/runtime
  export XDG_DATA_DIRS=$dest$prefix/share:/usr/share
  export FCITX_ADDON_DIRS=$addon_dirs
  export VELTO_SYSTEM_DATA_ROOT=$system_root
  unset DISPLAY WAYLAND_DISPLAY VELTO_DATA_ROOT
  mkdir -p "$HOME" "$XDG_CONFIG_HOME/fcitx5/conf" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf 'Theme=default-dark\n' > "$XDG_CONFIG_HOME/fcitx5/conf/classicui.conf"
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
  export VELTO_SMOKE_PINYIN_TOML=$XDG_DATA_HOME/velto/pinyin/velto.toml
  # The installed programs are what the add-on's menu entries find, and
  # nothing of the build tree.
  export PATH=$dest$prefix/bin:$PATH
  VELTO_SMOKE_SETTINGS_PROGRAM=$(realpath "$dest$prefix/bin/velto-settings")
  export VELTO_SMOKE_SETTINGS_PROGRAM
  : > "$VELTO_SMOKE_LOG"
  with_fcitx5 "the first start" '
    status=0
    "$VELTO_SMOKE_CLIENT" --keep-running || status=1
    toml=$VELTO_SMOKE_PINYIN_TOML
    if [ $status -eq 0 ]; then
      if ! call GetConfig fcitx://config/addon/velto > "$VELTO_SMOKE_LOG.config" ||
         ! grep -q "Morla全拼" "$VELTO_SMOKE_LOG.config"; then
        echo "smoke: GetConfig does not list the pinyin schemes" >&2; cat "$VELTO_SMOKE_LOG.config" >&2; status=1
      fi
    fi
    if [ $status -eq 0 ]; then
      if ! call SetConfig fcitx://config/addon/velto "<{\"PinyinEngine\": <{\"PageSize\": <\"7\">}>}>" > /dev/null ||
         ! grep -q "^page_size = 7" "$toml"; then
        echo "smoke: SetConfig did not reach velto.toml" >&2; status=1
      fi
    fi
    if [ $status -eq 0 ]; then
      # Another program sets the page size; a save of another option in
      # the configuration tool must not put the earlier size back.
      sed "s/^page_size = 7\$/page_size = 3/" "$toml" > "$toml.other" && mv "$toml.other" "$toml"
      if ! call SetConfig fcitx://config/addon/velto "<{\"Symbols\": <{\"Smart\": <\"False\">}>}>" > /dev/null ||
         ! grep -q "^smart = false" "$XDG_DATA_HOME/velto/shape/velto.toml" ||
         ! grep -q "^page_size = 3" "$toml"; then
        echo "smoke: a save put back what another program had changed in velto.toml" >&2; cat "$toml" >&2; status=1
      fi
    fi
    [ $status -eq 0 ]' || return 1
  # The user root was prepared from the installed system root, and the
  # user's own theme was left as it was.
  if [ ! -L "$XDG_DATA_HOME/velto/pinyin/tables/morla-full-pinyin.vlx" ]; then
    echo "smoke: $prefix: the user data root was not prepared" >&2
    return 1
  fi
  theme_is default-dark "the first start" || return 1
  if [ "$prefix" = /usr ]; then
    learning_survives_kill || return 1
  fi
  restarts || return 1
}

# True when the classic interface's theme is $1; says so when not, after $2.
theme_is() {
  if ! grep -qx "Theme=$1" "$XDG_CONFIG_HOME/fcitx5/conf/classicui.conf"; then
    echo "smoke: $prefix: after $2 the theme is not $1" >&2
    cat "$XDG_CONFIG_HOME/fcitx5/conf/classicui.conf" >&2
    return 1
  fi
}

# The settings program and the dictionary tool lie where the README says,
# run from the install with its libraries alone, and the icon and the
# desktop entry are there.
check_programs() {
  local program listed status
  for program in velto-settings velto-dict; do
    listed=$(readme_value "\`/usr/bin/$program\`" "where $program goes") || return 1
    status=0
    env -u LD_LIBRARY_PATH "$dest$prefix/bin/$program" --help > "$tmp/help.txt" 2>&1 || status=$?
    # Its usage, with the status of a usage request.
    if [ "$status" -ne 2 ] || ! grep -qF "$program " "$tmp/help.txt"; then
      echo "smoke: $prefix: the installed $program does not run (status $status)" >&2
      cat "$tmp/help.txt" >&2
      return 1
    fi
  done
  local file
  for file in share/icons/hicolor/scalable/apps/velto.svg share/applications/app.mivora.velto.Settings.desktop; do
    if [ ! -s "$dest$prefix/$file" ]; then
      echo "smoke: $prefix: $file is not installed" >&2
      return 1
    fi
  done
  if ! grep -qx "Exec=velto-settings" "$dest$prefix/share/applications/app.mivora.velto.Settings.desktop"; then
    echo "smoke: $prefix: the desktop entry does not start velto-settings" >&2
    return 1
  fi
}

# Fcitx5 killed with no warning while the user commits a word every second:
# what was committed more than three seconds before is in the store.
learning_survives_kill() {
  export VELTO_SMOKE_LEARNED=$tmp/learned.txt VELTO_SMOKE_LOG=$tmp/fcitx5-learning.log
  local status=0
  dbus-run-session --config-file="$bus_config" -- bash -c '
    fcitx5 --disable=all --enable=keyboard,dbus,dbusfrontend,kimpanel,velto > "$VELTO_SMOKE_LOG" 2>&1 &
    fcitx=$!
    "$VELTO_SMOKE_CLIENT" --learning > "$VELTO_SMOKE_LEARNED"; status=$?
    kill -9 $fcitx
    wait $fcitx 2> /dev/null
    exit $status' || status=$?
  local words
  mapfile -t words < <(sed -n "s/^learned: //p" "$VELTO_SMOKE_LEARNED")
  if [ "$status" -ne 0 ] || [ "${#words[@]}" -lt 2 ]; then
    echo "smoke: $prefix: the commits before the kill did not happen; the fcitx5 log follows" >&2
    cat "$VELTO_SMOKE_LEARNED" "$VELTO_SMOKE_LOG" >&2
    return 1
  fi
  "$client" --learned "$XDG_DATA_HOME/velto/pinyin/user-data" "${words[@]}" || return 1
  echo "smoke: $prefix: ${#words[@]} words committed before the kill are stored: ${words[*]}"
}

# Runs the shell text $2 on a private session bus where fcitx5 with the
# add-on starts, then asks fcitx5 to exit; $1 names the start in a failure.
# `call` (a method of Fcitx5's controller) is at hand in the text.
with_fcitx5() {
  local status=0
  VELTO_SMOKE_SCRIPT=$2 dbus-run-session --config-file="$bus_config" -- bash -c '
    fcitx5 --disable=all --enable=keyboard,dbus,dbusfrontend,kimpanel,velto >> "$VELTO_SMOKE_LOG" 2>&1 &
    fcitx=$!
    call() { LC_ALL=C.UTF-8 gdbus call --session --dest org.fcitx.Fcitx5 --object-path /controller \
               --method "org.fcitx.Fcitx.Controller1.$1" "${@:2}"; }
    status=0
    gdbus wait --session --timeout 60 org.fcitx.Fcitx5 && eval "$VELTO_SMOKE_SCRIPT" || status=1
    call Exit > /dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 $fcitx 2>/dev/null || break; sleep 0.1; done
    if kill -0 $fcitx 2>/dev/null; then echo "smoke: fcitx5 did not exit" >&2; kill $fcitx; status=1; fi
    wait $fcitx || true
    exit $status' || status=$?
  if [ "$status" -ne 0 ]; then
    echo "smoke: $prefix: $1 failed; the fcitx5 log follows" >&2
    cat "$VELTO_SMOKE_LOG" >&2
  fi
  return "$status"
}

# Two more starts of Fcitx5. The configuration tool stores the pinyin mode;
# with Fcitx5 stopped another program chooses the shape-only mode in both
# profiles' velto.toml; the next start keeps that mode and types Wubi. The
# user's theme survives every start; choosing a skin in the configuration
# tool replaces it.
restarts() {
  local shape_toml=$XDG_DATA_HOME/velto/shape/velto.toml root_toml
  with_fcitx5 "a restart" 'call SetConfig fcitx://config/addon/velto "<{\"InputMode\": <\"Pinyin\">}>" > /dev/null' || return 1
  theme_is default-dark "a restart" || return 1
  for root_toml in "$VELTO_SMOKE_PINYIN_TOML" "$shape_toml"; do
    if ! grep -qx 'mode = "pinyin"' "$root_toml"; then
      echo "smoke: $prefix: the configuration tool did not store the pinyin mode in $root_toml" >&2
      cat "$root_toml" >&2
      return 1
    fi
    sed 's/^mode = "pinyin"$/mode = "wubi"/' "$root_toml" > "$root_toml.other" && mv "$root_toml.other" "$root_toml"
  done
  with_fcitx5 "the restart after another program chose the mode" '"$VELTO_SMOKE_CLIENT" --keep-running --shape-after-restart &&
    grep -qx "Theme=default-dark" "$XDG_CONFIG_HOME/fcitx5/conf/classicui.conf" &&
    call SetConfig fcitx://config/addon/velto "<{\"Skin\": <\"velto-dark\">}>" > /dev/null' || return 1
  for root_toml in "$VELTO_SMOKE_PINYIN_TOML" "$shape_toml"; do
    if ! grep -qx 'mode = "wubi"' "$root_toml"; then
      echo "smoke: $prefix: the mode another program chose was not kept in $root_toml" >&2
      cat "$root_toml" >&2
      return 1
    fi
  done
  theme_is velto-dark "the skin was chosen in the configuration tool" || return 1
}

for prefix in /usr/local /usr; do
  run_prefix "$prefix"
done
