#!/usr/bin/env bash
# Prints the path of an xdg-desktop-portal-wlr that casts outputs wlroots renders with pixman:
# Debian's own source of the installed version with xdg-desktop-portal-wlr-shm.patch applied,
# built once and kept under ~/.cache/lumatrak (keyed by the version and the patch).
# Debian 12's 0.7.0 refuses every Start when screencopy offers no dmabuf format, which is always
# the case without a GPU; its shared-memory path is complete, only that check stands in the way.
# Status 77 (with the reason) when the source cannot be fetched outside CI.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/common.sh"
patch_file="$here/xdg-desktop-portal-wlr-shm.patch"
version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr)
key=$(sha256sum "$patch_file" | cut -c1-12)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lumatrak"
prefix="$cache/xdg-desktop-portal-wlr-$version-shm-$key"
binary="$prefix/xdg-desktop-portal-wlr"
if [ -x "$binary" ]; then
    echo "$binary"
    exit 0
fi
mkdir -p "$cache"
# Two runs at once build it once.
exec 9>"$cache/xdg-desktop-portal-wlr.lock"
flock 9
if [ -x "$binary" ]; then
    echo "$binary"
    exit 0
fi

work=$(mktemp -d "$cache/xdg-desktop-portal-wlr-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "xdg-desktop-portal-wlr: fetching the source of $version" >&2
if ! download_debian_source "xdg-desktop-portal-wlr=$version" "$work"; then
    echo "the source of xdg-desktop-portal-wlr $version cannot be fetched"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
(cd "$work" && dpkg-source -x xdg-desktop-portal-wlr_*.dsc src >&2)
patch -d "$work/src" -p1 <"$patch_file" >&2
meson setup "$work/build" "$work/src" -Dman-pages=disabled -Dsystemd=disabled >&2
ninja -C "$work/build" -j "${LUMATRAK_JOBS:-6}" xdg-desktop-portal-wlr >&2
mkdir -p "$prefix"
install -m 755 "$work/build/xdg-desktop-portal-wlr" "$binary.new"
mv "$binary.new" "$binary"
echo "$binary"
