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
source "$(dirname "$0")/private_xvfb.sh"
private_xvfb -screen 0 1920x1200x24 || exit 1
xvfb=$XVFB_PID
export DISPLAY=":$XVFB_NUMBER"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The test waits until the manager has announced itself.
LUMATRAK_EXPECT_WM=1 "$@"
rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $rc
