#!/usr/bin/env bash
# Installs the build as the README says for the prefix /usr (into a scratch
# DESTDIR, its paths mapped below it), then types into real GTK 3, GTK 4 and
# Qt 5 applications through the Debian fcitx5 with the installed add-on,
# under Xvfb on private session buses (gtk_smoke.cpp runs the cases).
# Usage: run_gtk_smoke.sh BUILD_DIR DRIVER OPEN_GATE BUS_CONFIG MULTIARCH APPLICATION...
set -euo pipefail
build=$1 driver=$2 gate=$3 bus_config=$4 multiarch=$5
shift 5

# Under the test run's scratch (VELTO_TEST_TMP) when CTest runs it; so is
# the temporary directory of what it starts, xvfb-run's authority file too.
scratch=${VELTO_TEST_TMP:-${TMPDIR:-/tmp}}
mkdir -p "$scratch"
tmp=$(mktemp -d "$scratch/velto-gtk-smoke.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tmp"
export TMPDIR=$tmp/tmp
dest=$tmp/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr > "$tmp/install.log"

export FCITX_ADDON_DIRS=$dest/usr/lib/$multiarch/fcitx5:/usr/lib/$multiarch/fcitx5
export VELTO_SYSTEM_DATA_ROOT=$dest/usr/share/velto
export XDG_DATA_DIRS=$dest/usr/share:/usr/share
export PATH=$dest/usr/bin:$PATH
unset WAYLAND_DISPLAY VELTO_DATA_ROOT GTK_IM_MODULE QT_IM_MODULE XMODIFIERS
# The toolkits' input-method modules are Debian's, found where the toolkits
# look.
if [ ! -e "/usr/lib/$multiarch/gtk-3.0/3.0.0/immodules/im-fcitx5.so" ] ||
   [ ! -e "/usr/lib/$multiarch/gtk-4.0/4.0.0/immodules/libim-fcitx5.so" ] ||
   [ ! -e "/usr/lib/$multiarch/qt5/plugins/platforminputcontexts/libfcitx5platforminputcontextplugin.so" ]; then
  echo "gtk smoke: fcitx5-frontend-gtk3, fcitx5-frontend-gtk4 and fcitx5-frontend-qt5 are not all installed" >&2
  exit 1
fi
# Each application in an X server and on a bus of its own, all at once:
# the cases spend their time waiting, not computing. The servers listen only
# on the abstract socket, which X clients on Linux try first, so that they
# make no /tmp/.X11-unix.
pids=() server=90
for app in "$@"; do
  xvfb-run -a -n "$server" -s "-screen 0 1024x768x24 -nolisten tcp -nolisten unix" \
    dbus-run-session --config-file="$bus_config" -- "$driver" "$tmp/cases" "$gate" "$app" &
  pids+=($!)
  server=$((server + 10))
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
