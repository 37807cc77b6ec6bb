#!/usr/bin/env bash
# Runs a test program on a private X server under openbox, a reparenting window manager.
#   under_openbox.sh PROGRAM [ARGS...]
# Without Xvfb or openbox it skips (exit 77), except in CI, where that is a failure.
missing=""
for tool in Xvfb openbox; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "not installed:$missing"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
n=""
read -r -t 20 n <"$fifo" || true
rm -f "$fifo"
if [ -z "$n" ]; then
    echo "Xvfb did not start"
    kill "$xvfb" 2>/dev/null
    exit 1
fi
export DISPLAY=":$n"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The test waits until the manager has announced itself.
LUMATRAK_EXPECT_WM=1 "$@"
rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $rc
