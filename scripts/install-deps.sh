#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the default data need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build lld pkg-config python3 clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsqlite3-dev libssl-dev libtomlplusplus-dev nlohmann-json3-dev libargon2-dev libre2-dev \
  libeigen3-dev uuid-dev libcurl4-openssl-dev \
  unicode-data rime-data-pinyin-simp rime-data-luna-pinyin rime-data-wubi rime-data-stroke \
  rime-data-double-pinyin rime-data-terra-pinyin \
  sunpinyin-data sunpinyin-utils libsunpinyin-dev \
  libime-bin libime-data libime-data-language-model libimecore-dev libfcitx5utils-dev \
  fcitx5 fcitx5-modules-dev libfcitx5core-dev libfcitx5config-dev dbus \
  libgtk-3-dev xvfb xauth dbus-daemon \
  libgtk-4-dev libxtst-dev fcitx5-frontend-gtk3 fcitx5-frontend-gtk4 \
  qtbase5-dev fcitx5-frontend-qt5

# fcitx-table-wubi's tables feed the .mb reader tests. The package depends on
# the older Fcitx, which conflicts with Fcitx5, so it is unpacked, not installed.
data=/opt/velto-debian-data/fcitx-table-wubi
if [ ! -e "$data/usr/share/fcitx/table/wbx.mb" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download fcitx-table-wubi)
  $SUDO mkdir -p "$data"
  $SUDO dpkg-deb -x "$tmp"/fcitx-table-wubi_*.deb "$data"
  rm -rf "$tmp"
fi
