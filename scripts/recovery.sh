#!/usr/bin/env bash
# Measures how a run without the window rides out a board that stops reading and how fast stops
# end it, against the virtual board stopped (SIGSTOP) and continued (SIGCONT):
#   1. --reconnect, the board paused PAUSE seconds (20 by default): seconds from SIGCONT to the
#      third whole frame after it; the board's summary must show every byte in whole frames and
#      the search and settings sent once.
#   2. without --reconnect: seconds from the pause to exit status 7.
#   3. SIGTERM while a write waits for the paused board, and while the run waits for it to read
#      again: seconds to the exit (status 0).
#   4. SIGHUP in automatic mode: seconds to the exit (status 0, the stop line printed).
# Prints one line per figure; fails when a run ends otherwise than described.
#   scripts/recovery.sh [PAUSE]
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/virtual-board.sh"

pause=${1:-20}
install_packages "${PACKAGES[@]}"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- lumatrak lumatrak-board lumatrak-soak-window

work=$(mktemp -d)
WINDOW_PID="" BOARD_PID="" HOST_PID=""
cleanup() {
    for pid in "$HOST_PID" "$BOARD_PID"; do
        [ -n "$pid" ] && kill -CONT "$pid" 2>/dev/null && kill "$pid" 2>/dev/null || true
    done
    [ -n "$WINDOW_PID" ] && kill "$WINDOW_PID" 2>/dev/null || true
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
frame=24000    # 100 x 120 x 2
commands=74    # LM_SEARCH and the five settings lines, each with its CR
printf '[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n100\r\n[LCD_Height]\r\n120\r\n[X_Start]\r\n0\r\n[Y_Start]\r\n0\r\n[X_End]\r\n180\r\n[Y_End]\r\n180\r\n[Orientation]\r\nPortrait\r\n' >"$work/p.ini"

start_test_window "lumatrak recovery window" "$work/window.log"

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.2f", a - b }'; }
frames() { find "$work/frames" -name '*.png' 2>/dev/null | wc -l; }
fail() { echo "recovery: FAILED: $*" >&2; cat "$work/host.out" "$work/host.err" >&2; exit 1; }

start_board() {
    rm -rf "$work/frames"
    start_virtual_board "$work/board.out" "$work/board.err" --save-frames "$work/frames"
}
stop_board() {
    kill -CONT "$BOARD_PID" 2>/dev/null || true
    kill -TERM "$BOARD_PID"
    wait "$BOARD_PID" || true
    BOARD_PID=""
}
start_host() {
    "$ROOT/build/src/app/lumatrak" --run "$work/p.ini" --task "lumatrak recovery" --port COM9 --period 50 --quiet "$@" \
        >"$work/host.out" 2>"$work/host.err" &
    HOST_PID=$!
    for _ in $(seq 300); do [ "$(frames)" -ge 5 ] && return; sleep 0.1; done
    fail "no frames at the start"
}
wait_host() {  # wait_host T0 STATUS: TOOK := seconds from T0 until the host ended with STATUS
    local t0=$1 want=$2 status=0
    wait "$HOST_PID" || status=$?
    HOST_PID=""
    TOOK=$(since "$t0")
    [ "$status" -eq "$want" ] || fail "exit status $status, not $want"
}

# 1. Paused and resumed with --reconnect.
start_board
start_host --reconnect
kill -STOP "$BOARD_PID"
sleep "$pause"
before=$(frames)
kill -CONT "$BOARD_PID"
t0=$(now)
for _ in $(seq 300); do [ "$(frames)" -ge $((before + 3)) ] && break; sleep 0.05; done
[ "$(frames)" -ge $((before + 3)) ] || fail "no frames within 15 s of the board resuming"
resumed=$(since "$t0")
sleep 1
kill -TERM "$HOST_PID"
wait_host "$(now)" 0
sleep 0.5
stop_board
summary=$(grep "summary:" "$work/board.out")
read -r nframes bytes incomplete dropped afterstop < <(echo "$summary" |
    sed -E 's/.*frames=([0-9]+) bytes=([0-9]+) incomplete=([0-9]+) dropped=([0-9]+) after-stop=([0-9]+).*/\1 \2 \3 \4 \5/')
[ $((bytes - commands - incomplete - dropped - afterstop)) -eq $((nframes * frame)) ] ||
    fail "board $summary: the bytes are not whole frames after one search"
[ "$dropped" -lt "$frame" ] || fail "board $summary: more than the last frame dropped"
grep -q "the board reads again" "$work/host.out" || fail "no line for the board reading again"
echo "recovery: paused ${pause} s with --reconnect: 3 whole frames ${resumed} s after it resumed; board $summary"

# 2. Paused without --reconnect: status 7.
start_board
start_host
t0=$(now)
kill -STOP "$BOARD_PID"
wait_host "$t0" 7
echo "recovery: paused without --reconnect: exit 7 after ${TOOK} s; stderr lines: $(wc -l <"$work/host.err")"
stop_board

# 3. SIGTERM while the write waits, and while the run waits for the board to read again.
for at in 2 8; do
    start_board
    start_host --reconnect
    kill -STOP "$BOARD_PID"
    sleep "$at"
    t0=$(now)
    kill -TERM "$HOST_PID"
    wait_host "$t0" 0
    grep -q "stopped by SIGTERM" "$work/host.out" || fail "no stop line"
    echo "recovery: SIGTERM ${at} s into the pause: exit 0 after ${TOOK} s"
    stop_board
done

# 4. SIGHUP in automatic mode.
start_board
start_host
t0=$(now)
kill -HUP "$HOST_PID"
wait_host "$t0" 0
grep -q "stopped by SIGHUP" "$work/host.out" || fail "no stop line for SIGHUP"
tail -1 "$work/host.out" | grep -q "close: Comport = closed" || fail "the port was not closed"
echo "recovery: SIGHUP in automatic mode: exit 0 after ${TOOK} s"
stop_board
