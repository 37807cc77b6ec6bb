# Sourced by scripts/test-usb.sh: a QEMU VM with Debian's own kernel and a real USB CDC-ACM
# device (a configfs gadget on dummy_hcd, enumerated by the kernel's cdc_acm driver).
#   vm_prepare            kernel, modules and initramfs in the cache (fetched once per kernel version)
#   vm_run DIR SCRIPT     runs SCRIPT (bash, inside the VM, in DIR) and returns its status
# Everything the VM makes outside the cache lives in VM_TMP, removed by vm_cleanup.

VM_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/lumatrak"
VM_HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
VM_MODULES=(virtio_pci 9pnet_virtio 9p overlay configfs libcomposite usb_f_acm cdc_acm dummy_hcd)
VM_TMP=""
VM_PID=""
VM_KERNEL_DIR=""
VM_ACCEL=""

vm_log() { echo "test-usb: $*" >&2; }

# The kernel package linux-image-amd64 stands for on this Debian (e.g. linux-image-6.1.0-59-amd64).
vm_kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}

# Unpacks the kernel package into the cache: the ELF kernel (booted through its PVH entry, so
# nothing is decompressed under emulation) and only the modules the VM loads, with modules.dep.
vm_fetch_kernel() {
    local pkg version dir work deb offset
    pkg=$(vm_kernel_package)
    if [ -z "$pkg" ]; then
        apt-get -o DPkg::Lock::Timeout=1800 update -q >/dev/null || true
        pkg=$(vm_kernel_package)
    fi
    [ -n "$pkg" ] || { vm_log "no kernel package behind linux-image-amd64"; return 1; }
    version=${pkg#linux-image-}
    dir="$VM_CACHE/kernel-$version"
    VM_KERNEL_DIR=$dir
    VM_KERNEL_VERSION=$version
    if [ -f "$dir/ready" ]; then
        return 0
    fi
    vm_log "fetching $pkg into $dir"
    rm -rf "$dir"
    mkdir -p "$VM_CACHE"
    work=$(mktemp -d "$VM_CACHE/.fetch.XXXXXX")
    VM_FETCH_WORK=$work
    (cd "$work" && apt-get download -q "$pkg" >/dev/null 2>&1) || (cd "$work" && apt-get download "$pkg") || {
        vm_log "apt-get download $pkg failed"; rm -rf "$work"; VM_FETCH_WORK=""; return 1; }
    deb=$(ls "$work"/*.deb)
    dpkg-deb -x "$deb" "$work/x"
    # The xz stream inside the bzImage is the ELF kernel.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$work/x/boot/vmlinuz-$version" | head -n 1 | cut -d: -f1 || true)
    [ -n "$offset" ] || { vm_log "no xz stream in vmlinuz-$version"; return 1; }
    mkdir -p "$work/out/lib/modules/$version"
    tail -c +"$((offset + 1))" "$work/x/boot/vmlinuz-$version" | xz -dc --single-stream >"$work/out/vmlinux" 2>/dev/null || true
    head -c 4 "$work/out/vmlinux" | grep -q ELF || { vm_log "could not unpack the ELF kernel"; return 1; }
    local src="$work/x/lib/modules/$version"
    busybox depmod -b "$work/x" "$version"
    # The modules asked for and everything they need, as modules.dep lists them.
    local want=() have=() m path deps
    for m in "${VM_MODULES[@]}"; do want+=("$(grep -E "(^|/)${m//_/[_-]}\.ko(\.[a-z]+)?:" "$src/modules.dep" | cut -d: -f1)"); done
    while [ ${#want[@]} -gt 0 ]; do
        path=${want[0]}
        want=("${want[@]:1}")
        [ -n "$path" ] || { vm_log "a module is missing from $pkg"; return 1; }
        [[ " ${have[*]} " == *" $path "* ]] && continue
        have+=("$path")
        deps=$(grep -E "^$path:" "$src/modules.dep" | cut -d: -f2)
        for m in $deps; do want+=("$m"); done
    done
    for path in "${have[@]}"; do
        mkdir -p "$work/out/lib/modules/$version/$(dirname "$path")"
        cp "$src/$path" "$work/out/lib/modules/$version/$path"
    done
    cp "$src/modules.order" "$src/modules.builtin" "$work/out/lib/modules/$version/"
    busybox depmod -b "$work/out" "$version"
    mv "$work/out" "$dir"
    echo "$pkg" >"$dir/ready"
    rm -rf "$work"
    VM_FETCH_WORK=""
}

# The initramfs: busybox, the modules, the init script.
vm_make_initramfs() {
    local root="$VM_TMP/initramfs"
    mkdir -p "$root"/{bin,dev,proc,sys,lib,tmp}
    cp /bin/busybox "$root/bin/busybox"
    file "$root/bin/busybox" 2>/dev/null | grep -q dynamic && { vm_log "/bin/busybox is not busybox-static"; return 1; }
    cp -a "$VM_KERNEL_DIR/lib/modules" "$root/lib/"
    cp "$VM_HERE/init" "$root/init"
    chmod +x "$root/init"
    (cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$VM_TMP/initramfs.cpio.gz"
}

vm_prepare() {
    VM_TMP=$(mktemp -d "${TMPDIR:-/tmp}/lumatrak-usb-vm.XXXXXX")
    vm_fetch_kernel
    vm_make_initramfs
}

# Ends process $1: SIGTERM, and SIGKILL when it is still there after 5 s.
vm_kill() {
    local pid=$1 n=0
    kill "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# The VM is cleaned up however the calling script ends, its status kept.
vm_cleanup_on_exit() {
    trap 'rc=$?; vm_cleanup; exit $rc' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

vm_cleanup() {
    if [ -n "$VM_PID" ]; then
        vm_kill "$VM_PID"
        VM_PID=""
    fi
    [ -n "${VM_FETCH_WORK:-}" ] && rm -rf "$VM_FETCH_WORK"
    [ -n "$VM_TMP" ] && rm -rf "$VM_TMP"
    VM_TMP=""
}

# qemu's command line for the accelerator $1 (kvm or tcg) and the share $2.
vm_qemu_command() {
    local accel=$1 share=$2 cpu
    if [ "$accel" = kvm ]; then accel=(-accel kvm); cpu=host; else accel=(-accel tcg,thread=multi); cpu=max; fi
    echo qemu-system-x86_64 -nodefaults -no-user-config -nographic "${accel[@]}" -cpu "$cpu" \
        -machine q35 -smp "${LUMATRAK_VM_CPUS:-4}" -m 2560 \
        -kernel "$VM_KERNEL_DIR/vmlinux" -initrd "$VM_TMP/initramfs.cpio.gz" \
        -append "'console=ttyS0 panic=-1 quiet loglevel=4 rdinit=/init'" \
        -serial "file:$share/console" -monitor none -no-reboot \
        -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$share,mount_tag=out,security_model=none"
}

# Starts the VM on share $2 with accelerator $1 in the background (VM_PID).
vm_start() {
    local accel=$1 share=$2
    eval "$(vm_qemu_command "$accel" "$share") >'$share/qemu.log' 2>&1 &"
    VM_PID=$!
}

# Waits up to $2 s for the line $1 on the console; false when it does not come or the VM ends.
vm_wait_console() {
    local needle=$1 limit=$2 share=$3 start=$SECONDS
    while [ $((SECONDS - start)) -lt "$limit" ]; do
        grep -q "$needle" "$share/console" 2>/dev/null && return 0
        kill -0 "$VM_PID" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# kvm when /dev/kvm works for a boot, tcg otherwise (here KVM opens but the guest stalls).
vm_choose_accel() {
    [ -n "$VM_ACCEL" ] && return 0
    if [ -n "${LUMATRAK_VM_ACCEL:-}" ]; then VM_ACCEL=$LUMATRAK_VM_ACCEL; return 0; fi
    VM_ACCEL=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
        local probe="$VM_TMP/probe"
        mkdir -p "$probe"
        : >"$probe/console"
        vm_start kvm "$probe"
        if vm_wait_console "lumatrak-vm: kernel up" 8 "$probe"; then VM_ACCEL=kvm; fi
        vm_kill "$VM_PID"
        VM_PID=""
        rm -rf "$probe"
    fi
    vm_log "accelerator: $VM_ACCEL"
}

# vm_run DIR SCRIPT [VAR=VALUE...]: runs SCRIPT with bash in DIR inside the VM; its output is shown
# as it comes and kept in $VM_TMP/share/output; returns its exit status (124 when the VM hangs).
vm_run() {
    local cwd=$1 script=$2
    shift 2
    vm_choose_accel
    local share="$VM_TMP/share"
    rm -rf "$share"
    mkdir -p "$share"
    cp "$script" "$share/command"
    : >"$share/env"
    local kv
    printf 'export LUMATRAK_VM_CWD=%q\n' "$cwd" >>"$share/env"
    for kv in "$@"; do printf 'export %q\n' "$kv" >>"$share/env"; done
    : >"$share/console"
    : >"$share/output"
    vm_start "$VM_ACCEL" "$share"
    VM_SHOWN=0
    local limit=${LUMATRAK_VM_TIMEOUT:-900} start=$SECONDS
    if ! vm_wait_console "lumatrak-vm: gadget up" 120 "$share"; then
        vm_log "the VM did not come up; its console:"
        cat "$share/console" "$share/qemu.log" >&2 || true
        vm_cleanup_vm
        return 1
    fi
    vm_log "VM up with the gadget after $((SECONDS - start)) s ($VM_ACCEL)"
    while kill -0 "$VM_PID" 2>/dev/null && [ $((SECONDS - start)) -lt "$limit" ]; do
        vm_show_output "$share"
        sleep 0.5
    done
    vm_cleanup_vm
    # The guest writes its last lines when it syncs before powering off: all of them now.
    vm_show_output "$share"
    local status=124
    if [ -f "$share/status" ]; then
        status=$(cat "$share/status")
    else
        vm_log "no status from the VM (timed out after $limit s or crashed); its console:"
        tail -n 40 "$share/console" >&2 || true
    fi
    vm_cleanup_vm
    return "$status"
}

# Shows what the command inside printed since the last call.
vm_show_output() {
    local size
    size=$(stat -c %s "$1/output" 2>/dev/null || echo 0)
    if [ "$size" -gt "$VM_SHOWN" ]; then
        tail -c +"$((VM_SHOWN + 1))" "$1/output" | head -c "$((size - VM_SHOWN))"
        VM_SHOWN=$size
    fi
}

vm_cleanup_vm() {
    if [ -n "$VM_PID" ]; then
        vm_kill "$VM_PID"
        VM_PID=""
    fi
    return 0
}
