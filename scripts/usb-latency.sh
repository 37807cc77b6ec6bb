#!/usr/bin/env bash
# The change-to-LCD latency (bench_lcd_latency) on the real cdc_acm device in the USB VM
# (scripts/test-usb.sh's VM: /dev/ttyACM0 for the program, the gadget's /dev/ttyGS0 read at the
# board's rate), then the same cases on pseudo-terminals in the same VM for comparison.
#   scripts/usb-latency.sh [benchmark options, e.g. --benchmark_filter=period:1/]
#   LUMATRAK_BENCH_CHANGES=N   changes per case (default 30)
#   LUMATRAK_BENCH_PTY=0       the device only
source "$(dirname "$0")/common.sh"
source "$ROOT/scripts/usb-vm/vm.sh"

install_packages "${PACKAGES[@]}" qemu-system-x86 busybox-static xz-utils
dir="$ROOT/build"
build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- bench_lcd_latency minimal_pipeline

vm_cleanup_on_exit
vm_prepare
args=$(printf '%q ' "$@")
LUMATRAK_VM_TIMEOUT=${LUMATRAK_VM_TIMEOUT:-1800} vm_run "$ROOT" "$ROOT/scripts/usb-vm/latency.sh" \
    "LUMATRAK_BUILD=$dir" "LUMATRAK_BENCH_CHANGES=${LUMATRAK_BENCH_CHANGES:-30}" "LUMATRAK_BENCH_PTY=${LUMATRAK_BENCH_PTY:-1}" \
    "LUMATRAK_BENCH_ARGS=$args"
