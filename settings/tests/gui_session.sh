#!/usr/bin/env bash
# One X server and one session bus shared by the GUI cases of a test program:
#   gui_session.sh start DIR         starts both and writes DIR/env
#   gui_session.sh run DIR CMD ARG…  runs CMD with the display and bus of DIR
#   gui_session.sh stop DIR          ends both
# CTest starts and stops them as a fixture around the program's cases; each
# case is still a process of its own, and the cases of one program run one at
# a time, since each registers the settings program's name on the bus.
# Without a started session (listing a program's cases) CMD runs as it is.
set -euo pipefail
action=$1
dir=$2
shift 2

stop() {
  local pid
  for name in xvfb.pid bus.pid; do
    if [ -s "$dir/$name" ]; then
      pid=$(cat "$dir/$name")
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$name"
  done
  # The display file goes too: a new server's number is awaited by seeing the
  # file filled, and an old number would be read before the server writes.
  rm -f "$dir/env" "$dir/display" "$dir/bus.address"
}

case $action in
  start)
    # A session left by an interrupted run goes first.
    stop
    mkdir -p "$dir"
    # Xvfb picks a free display and writes its number once it accepts
    # connections; its output goes to a file so that CTest does not wait on
    # it as the fixture's own output. It listens only on the abstract socket,
    # which X clients on Linux try first, so that it makes no /tmp/.X11-unix.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix \
      3> "$dir/display" > "$dir/xvfb.log" 2>&1 < /dev/null &
    echo $! > "$dir/xvfb.pid"
    for _ in $(seq 1 200); do
      [ -s "$dir/display" ] && break
      if ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
        echo "gui_session: Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
      fi
      sleep 0.05
    done
    if [ ! -s "$dir/display" ]; then
      echo "gui_session: Xvfb gave no display" >&2
      stop
      exit 1
    fi
    # The daemon forks once it listens and prints where.
    dbus-daemon --session --fork --print-address=3 --print-pid=4 \
      3> "$dir/bus.address" 4> "$dir/bus.pid" > "$dir/bus.log" 2>&1 < /dev/null
    {
      echo "DISPLAY=:$(head -n 1 "$dir/display")"
      echo "DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus.address")"
    } > "$dir/env.tmp"
    mv "$dir/env.tmp" "$dir/env"
    ;;
  run)
    if [ -f "$dir/env" ]; then
      unset XAUTHORITY
      while IFS='=' read -r name value; do export "$name=$value"; done < "$dir/env"
    fi
    exec "$@"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: gui_session.sh start|run|stop DIR [CMD ARG…]" >&2
    exit 2
    ;;
esac
