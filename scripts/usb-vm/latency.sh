# Runs inside the VM (see vm.sh, scripts/usb-latency.sh): bench_lcd_latency on the cdc_acm device,
# then on pseudo-terminals (not with LUMATRAK_BENCH_PTY=0).
set -uo pipefail
source "$LUMATRAK_VM_CWD/scripts/common.sh"
trap stop_xvfb EXIT
start_xvfb 2600x1500x24 || exit 1
echo "inside the VM: kernel $(uname -r), $(nproc) CPUs, X display $DISPLAY"
grep -h . /sys/bus/usb/devices/1-1/speed 2>/dev/null | sed 's/^/USB speed (Mbit\/s): /'
bench="$LUMATRAK_BUILD/bench/pipeline/bench_lcd_latency"
eval "args=(${LUMATRAK_BENCH_ARGS:-})"
status=0
echo "== the cdc_acm device (/dev/ttyACM0, read at /dev/ttyGS0)"
LUMATRAK_BENCH_PORT=/dev/ttyACM0 LUMATRAK_BENCH_BOARD=/dev/ttyGS0 "$bench" --benchmark_counters_tabular=true "${args[@]}" || status=1
if [ "${LUMATRAK_BENCH_PTY:-1}" != 0 ]; then
    echo "== pseudo-terminals"
    "$bench" --benchmark_counters_tabular=true "${args[@]}" || status=1
fi
exit $status
