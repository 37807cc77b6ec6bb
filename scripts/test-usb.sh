#!/usr/bin/env bash
# Tests on a real USB CDC-ACM device: a QEMU VM boots Debian's own kernel, makes a USB gadget with
# one ACM function on dummy_hcd (the kernel's cdc_acm driver gives /dev/ttyACM0, the program's
# COM1; the gadget's /dev/ttyGS0 is served by lumatrak-board --device), and runs tests/usb and the
# write benchmark against it. The VM sees this machine's file system read-only (a tmpfs takes its
# writes), so it runs this build as it is.
#   scripts/test-usb.sh              build in build/, test, benchmark
#   LUMATRAK_VM_SKIP_BENCH=1         without the benchmark
#   LUMATRAK_VM_ACCEL=kvm|tcg        the accelerator (default: kvm when a boot with it works)
# The kernel is fetched once per version into ${XDG_CACHE_HOME:-~/.cache}/lumatrak/.
source "$(dirname "$0")/common.sh"
source "$ROOT/scripts/usb-vm/vm.sh"

install_packages "${PACKAGES[@]}" qemu-system-x86 busybox-static xz-utils
dir="$ROOT/build"
build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- tst_usb_device lumatrak lumatrak-board bench_tty_write

on_end() {
    local rc=$?
    vm_cleanup
    exit $rc
}
trap on_end EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
started=$SECONDS
vm_prepare
status=0
vm_run "$ROOT" "$ROOT/scripts/usb-vm/inside.sh" "LUMATRAK_BUILD=$dir" \
    "LUMATRAK_VM_SKIP_BENCH=${LUMATRAK_VM_SKIP_BENCH:-}" "LUMATRAK_USB_TESTS=${LUMATRAK_USB_TESTS:-}" || status=$?
echo "test-usb: VM run ended with status $status after $((SECONDS - started)) s"
exit $status
