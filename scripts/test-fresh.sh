#!/usr/bin/env bash
# The README's commands on a fresh Debian 12, as root: a debootstrap root with nothing else in it
# gets a clone of the commit and runs `./scripts/test.sh` and `./scripts/package.sh --build` there
# exactly as the README writes them; then the built package alone goes into a second fresh root,
# where `lumatrak --version`, a `--once` against the installed virtual board and the window are
# checked (its screenshot must equal the build's window).
#   scripts/test-fresh.sh [COMMIT]      default HEAD; as root or with sudo
# Packages come through this machine's own apt sources and configuration, copied into each root.
# The debootstrap base is kept in ${XDG_CACHE_HOME:-~/.cache}/lumatrak/, named by the suite and the
# date of the machine's package lists. LUMATRAK_JOBS limits the jobs of the build and the tests
# inside; LUMATRAK_FRESH_DIR is the work folder (default build-fresh/, emptied first).
source "$(dirname "$0")/common.sh"

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=LUMATRAK_JOBS,LUMATRAK_FRESH_DIR,XDG_CACHE_HOME,CI "$0" "$@"
fi
# Every mount below lives in a mount namespace of this run's own: none is seen outside, and the
# kernel drops them all when the run ends, whichever way it ends.
if [ "${LUMATRAK_FRESH_NAMESPACE:-}" != "$$" ]; then
    exec env LUMATRAK_FRESH_NAMESPACE="$$" unshare --mount --propagation private "$0" "$@"
fi

suite=bookworm
commit=$(git -C "$ROOT" rev-parse --verify "${1:-HEAD}^{commit}")
jobs=${LUMATRAK_JOBS:-$(nproc)}
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lumatrak"
work=${LUMATRAK_FRESH_DIR:-$ROOT/build-fresh}
install_packages debootstrap git xvfb xauth x11-utils x11-apps

fail() {
    echo "test-fresh: $*" >&2
    exit 1
}

# The mounts made so far, in order; taken down last first.
MOUNTS=()
XMESSAGE_PID=""
# stop_inside DIR...: ends every process whose root is under DIR.
stop_inside() {
    local p root dir
    for p in /proc/[0-9]*; do
        root=$(readlink "$p/root" 2>/dev/null) || continue
        for dir in "$@"; do
            case "$root" in "$dir" | "$dir"/*) kill -KILL "${p#/proc/}" 2>/dev/null || true ;; esac
        done
    done
}
# pids_inside DIR PROGRAM: the processes in the root DIR that run PROGRAM (its path there).
pids_inside() {
    local p
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && [ "$(readlink "$p/exe" 2>/dev/null)" = "$1$2" ]; then
            echo "${p#/proc/}"
        fi
    done
}
cleanup() {
    local status=$? i
    # Whatever still runs inside a root (a daemon a step left behind) keeps its files busy.
    stop_inside "$work"
    [ -n "$XMESSAGE_PID" ] && kill "$XMESSAGE_PID" 2>/dev/null || true
    stop_xvfb
    for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
        umount -R "${MOUNTS[i]}" 2>/dev/null || umount -R -l "${MOUNTS[i]}" 2>/dev/null || true
    done
    if findmnt -rn -o TARGET | grep -q "^$work/"; then
        echo "test-fresh: mounts left under $work; not removing it" >&2
    else
        rm -rf --one-file-system "$work/root-build" "$work/root-install"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

now() { date +%s; }
start=$(now)
took() { echo "test-fresh: $1 took $(($(now) - $2)) s"; }

# The machine's mirror for the suite: the first "deb" entry that serves it, in either format.
mirror() {
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v s="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                                             if ($(i + 1) == s) print $i }'
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk -v s="$suite" 'function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " s " ")) print uri; types = suites = uri = "" }
                               /^[ \t]*$/ { flush(); next }
                               /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
                               /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
                               /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uri = $1 }
                               END { flush() }'
    } | head -n 1
}

# The base: debootstrap's default system, made again when the package lists are of another day.
lists_date=$(sed -n 's/^Date: //p' /var/lib/apt/lists/*_dists_"${suite}"_InRelease 2>/dev/null | head -n 1)
key=$suite
[ -n "$lists_date" ] && key="$suite-$(date -u -d "$lists_date" +%Y%m%d)"
base="$cache/debootstrap-$key.tar"
rm -rf --one-file-system "$work"
mkdir -p "$work" "$cache"
if [ ! -f "$base" ]; then
    url=$(mirror)
    [ -n "$url" ] || fail "no apt source of this machine serves $suite"
    echo "test-fresh: making the $suite base from $url into $base"
    t=$(now)
    debootstrap "$suite" "$work/base" "$url" >"$work/debootstrap.log" 2>&1 &
    wait $! || { tail -n 30 "$work/debootstrap.log"; fail "debootstrap failed"; }
    rm -f "$cache"/debootstrap-"$suite"-*.tar
    tar -C "$work/base" --numeric-owner -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf --one-file-system "$work/base"
    took "debootstrap" "$t"
fi

# make_root DIR: the base unpacked, with this machine's apt sources, configuration and keys, and
# the file systems a running system has.
make_root() {
    local dir=$1 f key_file
    mkdir -p "$dir"
    tar -C "$dir" --numeric-owner -xf "$base"
    rm -f "$dir/etc/apt/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
             /etc/apt/apt.conf.d/* /etc/apt/preferences.d/* /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d/* \
             /etc/apt/keyrings/*; do
        [ -f "$f" ] || continue
        mkdir -p "$dir$(dirname "$f")"
        cp -p "$f" "$dir$f"
    done
    # Keys the entries name by path.
    for key_file in $(sed -n 's/^Signed-By:[ \t]*\(\/.*\)/\1/p; s/.*signed-by=\([^] ]*\).*/\1/p' \
                          /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null); do
        [ -f "$key_file" ] && [ ! -e "$dir$key_file" ] || continue
        mkdir -p "$dir$(dirname "$key_file")"
        cp -p "$key_file" "$dir$key_file"
    done
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
    # Packages do not start services in a root that runs no init.
    printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
    chmod 755 "$dir/usr/sbin/policy-rc.d"
    mount -t proc proc "$dir/proc" && MOUNTS+=("$dir/proc")
    mount -t sysfs sysfs "$dir/sys" && MOUNTS+=("$dir/sys")
    mount --bind /dev "$dir/dev" && MOUNTS+=("$dir/dev")
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$dir/dev/pts"
    mount --bind "$dir/dev/pts/ptmx" "$dir/dev/ptmx"
    mount -t tmpfs -o mode=1777 shm "$dir/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$dir/tmp" && MOUNTS+=("$dir/tmp")
    mount -t tmpfs -o mode=0755 run "$dir/run" && MOUNTS+=("$dir/run")
    # What a booted system's logind keeps there; PipeWire's session manager (the Wayland tests)
    # watches it and does not start without it.
    mkdir -p "$dir/run/lock" "$dir/run/systemd/seats" "$dir/run/systemd/sessions" "$dir/run/systemd/users"
}

# inside DIR COMMAND...: as root logs in on a fresh system, with only what the run passes on.
inside() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${CI:+CI="$CI"} LUMATRAK_JOBS="$jobs" ${DISPLAY:+DISPLAY="$DISPLAY"} "$@"
}

echo "== a fresh $suite root with the commit $commit"
build_root="$work/root-build"
make_root "$build_root"
git clone -q --no-checkout "$ROOT" "$build_root/root/lumatrak"
git -C "$build_root/root/lumatrak" checkout -q --detach "$commit"

# The README's two commands, as written, each in a login-like shell in the clone. The test run
# starts its own Xvfb, which picks a display number no other server here uses.
readme_command() {
    local t
    t=$(now)
    echo "== ./$1 ${2:-} (in the fresh root)"
    # In the background, so that a signal to this script is acted on at once, not after the step.
    inside "$build_root" /bin/bash -c 'cd /root/lumatrak && "$@"' - "./$1" ${2:+"$2"} </dev/null &
    wait $! || fail "'./$1${2:+ $2}' failed in the fresh root"
    took "./$1${2:+ $2}" "$t"
}
grep -qxF '    ./scripts/test.sh' "$ROOT/README.md" || fail "the README no longer says ./scripts/test.sh"
grep -qxF '    ./scripts/package.sh --build' "$ROOT/README.md" || fail "the README no longer says ./scripts/package.sh --build"
readme_command scripts/test.sh
readme_command scripts/package.sh --build

debs=("$build_root"/root/lumatrak/build-package/lumatrak_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in build-package/: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)
dpkg-deb --field "$deb" Depends | grep -q fonts-liberation2 || fail "the package does not depend on its fonts"

echo "== the package alone in a second fresh root"
t=$(now)
install_root="$work/root-install"
make_root "$install_root"
mkdir -p "$install_root/root/build-package"
cp "$deb" "$install_root/root/build-package/"
inside "$install_root" /bin/bash -c 'cd /root && apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./build-package/lumatrak_*.deb' </dev/null &
wait $! || fail "installing the package failed"
took "installing the package" "$t"

reported=$(inside "$install_root" lumatrak --version) || fail "lumatrak --version failed"
[ "$reported" = "lumatrak $version" ] || fail "lumatrak --version says '$reported', the package is $version"
echo "$reported"

# The window checks run on a display of this run's own, reached from both roots.
start_xvfb
echo "== the window on display $DISPLAY"
title="Lumatrak  |  Version"
# screenshot ROOT PROGRAM FILE: the pixels of PROGRAM's window, once two in a row agree.
screenshot() {
    local dir=$1 program=$2 out=$3 app window size previous="" shot
    inside "$dir" "$program" </dev/null >"$out.log" 2>&1 &
    app=$!
    for _ in $(seq 300); do
        window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title" | awk 'NR == 1 {print $1}') || true
        [ -n "$window" ] && break
        kill -0 "$app" 2>/dev/null || { cat "$out.log"; fail "$program ended without showing its window"; }
        sleep 0.1
    done
    [ -n "$window" ] || { cat "$out.log"; fail "$program showed no window \"$title...\""; }
    size=$(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
    for _ in $(seq 20); do
        sleep 0.5
        shot=$(xwd -silent -id "$window" | tail -c "$((${size%x*} * ${size#*x} * 4))" | md5sum)
        [ "$shot" = "$previous" ] && break
        previous=$shot
    done
    xwd -silent -id "$window" >"$out"
    echo "$size" >"$out.size"
    # The program itself, not only the shell that started it: the next window takes the same place.
    stop_inside "$dir"
    wait "$app" 2>/dev/null || true
    for _ in $(seq 50); do
        xwininfo -id "$window" >/dev/null 2>&1 || break
        sleep 0.1
    done
}
screenshot "$build_root" /root/lumatrak/build/src/app/lumatrak "$work/build-window.xwd"
screenshot "$install_root" /usr/bin/lumatrak "$work/installed-window.xwd"
size=$(cat "$work/build-window.xwd.size")
[ "$(cat "$work/installed-window.xwd.size")" = "$size" ] ||
    fail "the installed window is $(cat "$work/installed-window.xwd.size"), the build's $size"
pixels=$((${size%x*} * ${size#*x} * 4))
if ! cmp -s <(tail -c "$pixels" "$work/build-window.xwd") <(tail -c "$pixels" "$work/installed-window.xwd"); then
    differing=$(cmp -l <(tail -c "$pixels" "$work/build-window.xwd") <(tail -c "$pixels" "$work/installed-window.xwd") | wc -l) || true
    fail "the installed window differs from the build's in $differing bytes ($work/*-window.xwd)"
fi
echo "the installed window ($size) is the build's, pixel for pixel"

echo "== a single picture from the installed program to the installed virtual board"
target="lumatrak fresh check $$"
show_window_to_mirror "$target" || fail "the window to mirror did not appear"
board_log="$install_root/tmp/board.log"
inside "$install_root" lumatrak-board --headless --port COM1 >"$board_log" 2>&1 &
board=$!
wait_for_board "$board_log" || fail "the virtual board did not start"
write_check_profile "$install_root/tmp/profile.ini"
inside "$install_root" lumatrak --run /tmp/profile.ini --task "$target" --port COM1 --once ||
    fail "the installed program's --once ended with status $?"
# The board itself: SIGINT, as Ctrl+C (the shell that started it in the background ignores it).
board_pids=$(pids_inside "$install_root" /usr/bin/lumatrak-board)
[ -n "$board_pids" ] || fail "the virtual board is not running"
kill -INT $board_pids
wait "$board" || true
cat "$board_log"
grep -Eq "summary: frames=1 bytes=[0-9]+ incomplete=0 dropped=0( |$)" "$board_log" ||
    fail "the board did not get exactly one whole frame"

took "the whole check" "$start"
echo "test-fresh passed: $commit"
