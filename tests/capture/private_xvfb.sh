# Sourced by the scripts that run a test on an X server of its own.
#   private_xvfb -screen 0 WxHxD [-screen 1 ...]   starts it: XVFB_PID and XVFB_NUMBER, or returns 1
private_xvfb() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 "$@" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    XVFB_NUMBER=""
    read -r -t 20 XVFB_NUMBER <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$XVFB_NUMBER" ]; then
        echo "Xvfb did not start"
        kill "$XVFB_PID" 2>/dev/null
        return 1
    fi
}
