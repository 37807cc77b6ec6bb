#!/usr/bin/env bash
# Builds the Debian package, checks its contents and metadata, installs it on this machine, starts
# the installed programs on a private Xvfb display (the menu entry's command, single pictures of a
# real X window sent to the installed virtual board), and removes the package again.
#   scripts/package.sh            all of it (as root or with sudo; CI runs it)
#   scripts/package.sh --build    only build build-package/lumatrak_<version>_<arch>.deb
source "$(dirname "$0")/common.sh"

# dpkg-dev: dpkg-shlibdeps computes the dependencies, dpkg-buildflags the hardening flags;
# help2man makes the manual pages; CPack's dependency step runs `file` on the binaries.
install_packages "${PACKAGES[@]}" dpkg-dev help2man file

dir="$ROOT/build-package"
# Debian's hardening flags, as a package build of the distribution would use them.
export CXXFLAGS="${CXXFLAGS:-$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)}"
export LDFLAGS="${LDFLAGS:-$(dpkg-buildflags --get LDFLAGS)}"
build "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMATRAK_BUILD_TESTS=OFF -DLUMATRAK_BUILD_BENCH=OFF -- package

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
deb="$dir/lumatrak_${version}_$(dpkg --print-architecture).deb"
[ -n "$version" ] && [ -f "$deb" ] || { echo "no package $deb" >&2; exit 1; }
echo "Package: $deb"
[ "${1:-}" = "--build" ] && exit 0

install_packages lintian desktop-file-utils appstream x11-utils

fail() {
    echo "package check failed: $*" >&2
    exit 1
}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

work=$(mktemp -d)
installed=0
BOARD_PID=""
XMESSAGE_PID=""
cleanup() {
    [ -n "$BOARD_PID" ] && kill "$BOARD_PID" 2>/dev/null || true
    [ -n "$XMESSAGE_PID" ] && kill "$XMESSAGE_PID" 2>/dev/null || true
    stop_xvfb
    if [ "$installed" = 1 ]; then
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 remove -y -q lumatrak >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== metadata"
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = lumatrak ] || fail "package name"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the project says $version"
# Computed from the binaries, so the Qt libraries they link appear with their versions.
for lib in libqt6widgets6 libqt6serialport6 libxcb-composite0 libc6 fonts-liberation2; do
    field Depends | grep -q "$lib" || fail "Depends lacks $lib"
done

echo "== contents"
dpkg-deb --contents "$deb"
dpkg-deb --extract "$deb" "$work/root"
tree="$work/root/usr"
for f in bin/lumatrak bin/lumatrak-board; do
    [ -x "$tree/$f" ] || fail "/usr/$f missing or not executable"
done
for f in share/applications/lumatrak.desktop share/icons/hicolor/scalable/apps/lumatrak.svg \
         share/icons/hicolor/256x256/apps/lumatrak.png share/metainfo/org.lumatrak.lumatrak.metainfo.xml \
         share/doc/lumatrak/copyright share/doc/lumatrak/changelog.gz \
         share/man/man1/lumatrak.1.gz share/man/man1/lumatrak-board.1.gz; do
    [ -f "$tree/$f" ] || fail "/usr/$f missing"
done
# Each manual page's synopsis: a usage line whole on one line, from its first option to its last.
for usage in "lumatrak --run --quiet" "lumatrak-board --port --quiet"; do
    read -r program first last <<<"$usage"
    synopsis=$(zcat "$tree/share/man/man1/$program.1.gz" | sed -n '/^\.SH SYNOPSIS/,/^\.SH/p')
    echo "$synopsis" | grep -q -- "$first.*$last" || fail "the synopsis of $program splits its usage: $synopsis"
done
file "$tree/share/icons/hicolor/256x256/apps/lumatrak.png" | grep -q "PNG image data, 256 x 256" ||
    fail "the PNG icon is not 256 x 256"

desktop="$tree/share/applications/lumatrak.desktop"
# Hints are advice (two main categories put the entry in both menus, as intended); anything
# else fails.
checked=$(desktop-file-validate "$desktop") || fail "desktop-file-validate: $checked"
echo "$checked"
echo "$checked" | grep -v ": hint: " | grep -q . && fail "desktop-file-validate: $checked"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Icon)" = lumatrak ] || fail "desktop entry icon"
[ "$(key Terminal)" = false ] || fail "desktop entry wants a terminal"
[ "$(key Categories)" = "Utility;Development;" ] || fail "desktop entry categories"
[ "$(key Keywords)" = "LCD;mirror;serial;display;" ] || fail "desktop entry keywords"
appstreamcli validate --no-net "$tree/share/metainfo/org.lumatrak.lumatrak.metainfo.xml" ||
    fail "appstreamcli validate"

echo "== lintian"
lintian --fail-on error "$deb" || fail "lintian reports errors"

echo "== install"
if dpkg-query -W -f='${Status}' lumatrak 2>/dev/null | grep -q "install ok installed"; then
    fail "lumatrak is installed already; remove it first (apt-get remove lumatrak)"
fi
installed=1
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 install -y -q "$deb"
[ "$(command -v lumatrak)" = /usr/bin/lumatrak ] || fail "lumatrak is not /usr/bin/lumatrak"
[ "$(command -v lumatrak-board)" = /usr/bin/lumatrak-board ] || fail "lumatrak-board is not in /usr/bin"

echo "== the installed program's version, without a display"
reported=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/lumatrak --version) || fail "lumatrak --version failed"
[ "$reported" = "lumatrak $version" ] || fail "lumatrak --version says '$reported', the package is $version"
echo "$reported"

start_xvfb
echo "== the menu entry's command on display $DISPLAY"
menu=/usr/share/applications/lumatrak.desktop
command=$(sed -n 's/^Exec=//p' "$menu" | sed 's/ %[a-zA-Z]//g')
[ -n "$command" ] || fail "no Exec line in $menu"
# Started as the menu starts it: no terminal, nothing on standard input.
$command </dev/null >"$work/app.log" 2>&1 &
app=$!
title="Lumatrak  |  Version"
for _ in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -qF "\"$title" && break
    kill -0 "$app" 2>/dev/null || { cat "$work/app.log"; fail "'$command' ended without showing its window"; }
    sleep 0.1
done
xwininfo -root -tree | grep -F "\"$title" || { cat "$work/app.log"; fail "no window \"$title...\""; }
[ "$(readlink "/proc/$app/exe")" = /usr/bin/lumatrak ] || fail "the window is not the installed program's"
# The window carries the installed icon.
window=$(xwininfo -root -tree | grep -F "\"$title" | awk 'NR == 1 {print $1}')
xprop -notype -id "$window" 32c _NET_WM_ICON | grep -Eq "^_NET_WM_ICON = [1-9][0-9]*, [1-9][0-9]*, " ||
    fail "the window has no icon"
kill "$app"
wait "$app" 2>/dev/null || true

echo "== single pictures of a real X window from the installed program"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
target="lumatrak package check $$"
show_window_to_mirror "$target" || fail "the window to mirror did not appear"
/usr/bin/lumatrak-board --headless --port COM1 >"$work/board.log" 2>&1 &
BOARD_PID=$!
wait_for_board "$work/board.log" || fail "the virtual board did not start"
profile="$work/profile.ini"
write_check_profile "$profile"
run=(/usr/bin/lumatrak --run "$profile" --task "$target" --port COM1 --once)
"${run[@]}" --simulate || fail "the simulated run ended with status $?"
grep -q "LM_SEARCH" "$work/board.log" && fail "the simulated run wrote to the board"
"${run[@]}" || fail "the run ended with status $?"
kill -INT "$BOARD_PID"
wait "$BOARD_PID" || true
BOARD_PID=""
cat "$work/board.log"
# One whole frame, from the real run only.
grep -Eq "summary: frames=1 bytes=[0-9]+ incomplete=0 dropped=0( |$)" "$work/board.log" ||
    fail "the board did not get exactly one whole frame"

echo "== remove"
installed=0
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 remove -y -q lumatrak
[ ! -e /usr/bin/lumatrak ] && [ ! -e /usr/bin/lumatrak-board ] && [ ! -e "$menu" ] ||
    fail "files left behind after removal"
echo "package check passed: $deb"
