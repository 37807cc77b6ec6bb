#!/usr/bin/env bash
# Installs what the program needs, builds it and starts the main window. Without a display it
# runs on a private Xvfb display; without a board on /dev/ttyACM0 it starts the virtual board
# on COM1, so the whole workflow can be walked.
source "$(dirname "$0")/common.sh"

install_packages "${PACKAGES[@]}"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- lumatrak lumatrak-board

BOARD_PID=""
cleanup() {
    [ -n "$BOARD_PID" ] && kill "$BOARD_PID" 2>/dev/null || true
    stop_xvfb
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    start_xvfb
    echo "No display available: running Lumatrak on a private Xvfb display $DISPLAY."
    echo "(A screenshot, with ImageMagick: DISPLAY=$DISPLAY import -window root shot.png)"
fi

board="$ROOT/build/tools/board/lumatrak-board"
if [ ! -e /dev/ttyACM0 ] && [ -x "$board" ]; then
    "$board" --port COM1 &
    BOARD_PID=$!
    echo "No board on /dev/ttyACM0: the virtual board answers on COM1 (its window shows the LCD)."
fi

"$ROOT/build/src/app/lumatrak"
