# Runs inside the VM (see vm.sh): the tests on the real cdc_acm device, then the write's cost.
# $LUMATRAK_BUILD is the build folder, $LUMATRAK_VM_SKIP_BENCH=1 leaves the benchmark out.
set -uo pipefail
source "$LUMATRAK_VM_CWD/scripts/common.sh"
trap stop_xvfb EXIT
start_xvfb || exit 1
echo "inside the VM: kernel $(uname -r), $(nproc) CPUs, X display $DISPLAY"
grep -h . /sys/bus/usb/devices/1-1/speed 2>/dev/null | sed 's/^/USB speed (Mbit\/s): /'
status=0
QTEST_FUNCTION_TIMEOUT=600000 QT_QPA_PLATFORM=offscreen "$LUMATRAK_BUILD/tests/usb/tst_usb_device" ${LUMATRAK_USB_TESTS:-} || status=1
if [ "${LUMATRAK_VM_SKIP_BENCH:-}" != 1 ] && [ -x "$LUMATRAK_BUILD/bench/serial/bench_tty_write" ]; then
    "$LUMATRAK_BUILD/bench/serial/bench_tty_write" /dev/ttyACM0 /dev/ttyGS0 || status=1
fi
exit $status
