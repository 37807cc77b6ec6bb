#!/usr/bin/env bash
# Installs what the program needs, builds it and starts the main window. Without a display it
# runs on a private Xvfb display; without a board on /dev/ttyACM0 it starts the virtual board
# on COM1, so the whole workflow can be walked.
source "$(dirname "$0")/common.sh"

install_packages "${PACKAGES[@]}"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- lumatrak lumatrak-board

BOARD_PID=""
WM_PID=""
work=""
# The board first, while its display is still there: on the lost display it would die before
# removing its port link. Then the window manager, then the display.
cleanup() {
    if [ -n "$BOARD_PID" ]; then
        kill -INT "$BOARD_PID" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$BOARD_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill "$BOARD_PID" 2>/dev/null || true
        wait "$BOARD_PID" 2>/dev/null || true
    fi
    [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null && wait "$WM_PID" 2>/dev/null || true
    stop_xvfb
    [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    start_xvfb
    echo "No display available: running Lumatrak on a private Xvfb display $DISPLAY."
    # A window manager, so that the windows can be moved and closed: openbox (installed with the
    # rest), with the board's window at the left edge and the main window at the right one.
    if command -v openbox >/dev/null && [ -f /etc/xdg/openbox/rc.xml ]; then
        work=$(mktemp -d)
        sed 's|^<applications>$|<applications>\
  <application title="lumatrak-board *"><position force="yes"><x>0</x><y>0</y></position></application>\
  <application title="Lumatrak  \|  Version*"><position force="yes"><x>-0</x><y>0</y></position></application>|' \
            /etc/xdg/openbox/rc.xml >"$work/rc.xml"
        # Windows mapped before it runs would stay where they are: wait for its start-up command.
        openbox --config-file "$work/rc.xml" --startup "touch $work/started" >/dev/null 2>&1 &
        WM_PID=$!
        for _ in $(seq 50); do
            [ -e "$work/started" ] && break
            sleep 0.1
        done
    fi
    echo "To see it: DISPLAY=$DISPLAY xwd -root | convert xwd:- shot.png  (x11-apps, imagemagick)"
    echo "To use it: x11vnc -display $DISPLAY -localhost -nopw, then vncviewer localhost  (x11vnc, a VNC viewer)"
fi

board="$ROOT/build/tools/board/lumatrak-board"
if [ ! -e /dev/ttyACM0 ] && [ -x "$board" ]; then
    "$board" --port COM1 &
    BOARD_PID=$!
    echo "No board on /dev/ttyACM0: the virtual board answers on COM1 (its window shows the LCD)."
fi

"$ROOT/build/src/app/lumatrak"
