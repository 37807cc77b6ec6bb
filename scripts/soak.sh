#!/usr/bin/env bash
# Soak: automatic mode at 1 ms against the virtual board draining at 1 000 000 B/s, capturing a
# window that changes every second, for MINUTES. Samples the program's RSS every 10 s. Passes when
# the board's summary shows no incomplete, dropped or after-stop bytes beyond the one frame in
# flight, the frame count matches the bytes, and the RSS ends within 2 MB of its first sample.
#   scripts/soak.sh MINUTES
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/virtual-board.sh"

minutes=${1:?usage: scripts/soak.sh MINUTES}
install_packages "${PACKAGES[@]}"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- lumatrak lumatrak-board lumatrak-soak-window

work=$(mktemp -d)
WINDOW_PID="" BOARD_PID="" HOST_PID=""
cleanup() {
    for pid in "$HOST_PID" "$BOARD_PID" "$WINDOW_PID"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb

# A private runtime folder, so the board's port is this run's alone.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
frame=153600
commands=74  # LM_SEARCH and the five settings lines, each with its CR
printf '[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n240\r\n[LCD_Height]\r\n320\r\n[X_Start]\r\n0\r\n[Y_Start]\r\n0\r\n[X_End]\r\n180\r\n[Y_End]\r\n180\r\n[Orientation]\r\nPortrait\r\n' >"$work/soak.ini"

start_test_window "lumatrak soak window" "$work/window.log"
start_virtual_board "$work/board.out" "$work/board.err" --quiet --rate 1000000

"$ROOT/build/src/app/lumatrak" --run "$work/soak.ini" --task "lumatrak soak" --port COM9 --period 1 \
    >"$work/host.out" 2>"$work/host.err" &
HOST_PID=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$HOST_PID/status" 2>/dev/null; }
samples=()
end=$((SECONDS + minutes * 60))
while [ "$SECONDS" -lt "$end" ]; do
    sleep 10
    if ! kill -0 "$HOST_PID" 2>/dev/null; then
        echo "soak: the program ended early:" >&2
        cat "$work/host.out" "$work/host.err" >&2
        exit 1
    fi
    samples+=("$(rss)")
done
echo "soak: RSS samples (kB): ${samples[*]}"

kill -TERM "$HOST_PID"
wait "$HOST_PID" || { echo "soak: the program failed:" >&2; cat "$work/host.err" >&2; exit 1; }
HOST_PID=""
sleep 1  # the board drains what is still on the line
kill -TERM "$BOARD_PID"
wait "$BOARD_PID" || true
BOARD_PID=""

summary=$(grep "summary:" "$work/board.out" || true)
echo "soak: board $summary"
read -r frames bytes incomplete dropped afterstop < <(echo "$summary" |
    sed -E 's/.*frames=([0-9]+) bytes=([0-9]+) incomplete=([0-9]+) dropped=([0-9]+) after-stop=([0-9]+).*/\1 \2 \3 \4 \5/')
if [ -z "${afterstop:-}" ]; then
    echo "soak: FAILED: no summary from the board" >&2
    exit 1
fi
failed=0
stray=$((incomplete + dropped + afterstop))
if [ "$stray" -gt "$frame" ]; then
    echo "soak: FAILED: $stray bytes incomplete, dropped or after the stop (at most one frame, $frame)" >&2
    failed=1
fi
if [ $((bytes - commands - stray)) -ne $((frames * frame)) ]; then
    echo "soak: FAILED: $frames frames do not match $bytes bytes" >&2
    failed=1
fi
first=${samples[0]:-0}
last=${samples[${#samples[@]}-1]:-0}
if [ $((last - first)) -gt 2048 ] || [ $((first - last)) -gt 2048 ]; then
    echo "soak: FAILED: RSS went from $first kB to $last kB (more than 2 MB)" >&2
    failed=1
fi
seconds=$((minutes * 60))
echo "soak: $frames frames in $minutes min ($((frames / seconds)) frames/s), RSS $first -> $last kB"
[ "$failed" -eq 0 ] && echo "soak: 1 passed, 0 failed"
exit "$failed"
