#!/usr/bin/env bash
# Runs a test program on a private X server with two screens: DISPLAY names screen 0, and
# LUMATRAK_SECOND_SCREEN the other (":N.1").
#   on_two_screens.sh PROGRAM [ARGS...]
# Without Xvfb it skips (exit 77), except in CI, where that is a failure.
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "not installed: Xvfb"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
source "$(dirname "$0")/private_xvfb.sh"
private_xvfb -screen 0 1024x768x24 -screen 1 1024x768x24 || exit 1
xvfb=$XVFB_PID
DISPLAY=":$XVFB_NUMBER.0" LUMATRAK_SECOND_SCREEN=":$XVFB_NUMBER.1" "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
