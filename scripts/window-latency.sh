#!/usr/bin/env bash
# The window's answer times (a key, "Offline-Mode", "close", the board's stop reply) while
# automatic mode streams 240 x 320 frames to a board reading at about 1 MB/s, and with nothing
# streaming, in the same run, on a private X display. $1: samples of each (default 20).
source "$(dirname "$0")/common.sh"

dir="$ROOT/build"
install_packages "${PACKAGES[@]}"
build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- window_latency
trap stop_xvfb EXIT
start_xvfb
"$dir/tests/main_form/window_latency" "${1:-20}"
