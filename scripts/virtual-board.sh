# Shared by soak.sh and recovery.sh: the changing test window and the virtual board on COM9,
# each started in the background and waited for. Needs common.sh and a built tree in $ROOT/build.

# wait_for_line FILE TEXT: up to 10 s for TEXT to show up in FILE.
wait_for_line() {
    for _ in $(seq 100); do grep -q "$2" "$1" && return 0; sleep 0.1; done
    return 1
}

# start_test_window TITLE LOG: a window whose picture changes every second; sets WINDOW_PID.
start_test_window() {
    "$ROOT/build/tests/support/xwindow/lumatrak-soak-window" "$1" >"$2" 2>&1 &
    WINDOW_PID=$!
    wait_for_line "$2" "window ready" || { echo "the test window did not start" >&2; return 1; }
}

# start_virtual_board OUT ERR [board options...]: the board on COM9, headless; sets BOARD_PID.
start_virtual_board() {
    local out=$1 err=$2
    shift 2
    "$ROOT/build/tools/board/lumatrak-board" --headless --port COM9 "$@" >"$out" 2>"$err" &
    BOARD_PID=$!
    wait_for_line "$out" "COM9 ->" || { echo "the virtual board did not start" >&2; return 1; }
}
