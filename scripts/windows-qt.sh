#!/usr/bin/env bash
# Qt 6 for 64-bit Windows, made here: Debian's own qt6-base source (the version the host runs, with
# Debian's security patches), cross-built with mingw-w64 (posix threads) against the host's Qt tools.
# Installed once into a cache folder keyed by the version; later runs reuse it.
#   scripts/windows-qt.sh          prints the install folder (the last line of its output)
# LUMATRAK_QT_JOBS: parallel build jobs (default: every core).
# The machine's own package sources are left alone: the source download uses an apt configuration
# and state of its own (a deb-src entry for the same suites).
source "$(dirname "$0")/common.sh"

install_packages dpkg-dev xz-utils g++-mingw-w64-x86-64-posix cmake ninja-build qt6-base-dev \
                 qt6-base-dev-tools debian-archive-keyring

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lumatrak"
prefix="$cache/qt-$version-mingw64-posix"
if [ -f "$prefix/.complete" ]; then
    echo "Qt for Windows: reusing $prefix" >&2
    echo "$prefix"
    exit 0
fi

work="$cache/qt-$version-work"
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

echo "Qt for Windows: fetching the source of qt6-base $version" >&2
download_debian_source "qt6-base=$version" "$work"
# Unpacked without Debian's own build changes; only the patches that fix security faults.
(cd "$work" && dpkg-source --skip-patches -x qt6-base_*.dsc src >&2)
grep -E '^cve-' "$work/src/debian/patches/series" | while read -r patch; do
    echo "Qt for Windows: applying $patch" >&2
    patch -d "$work/src" -p1 --forward --batch <"$work/src/debian/patches/$patch" >&2
done

cat >"$work/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Only what the program and its tests use. OpenGL off through its input (the feature alone stops
# configure); directwrite3 goes with direct2d (qwindows.dll does not link otherwise); the +dfsg
# source has no wintab, so no tablet events. Bundled image and font libraries: no extra DLLs.
features=(
    -DINPUT_opengl=no -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF
    -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
)
echo "Qt for Windows: configuring" >&2
cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      "${features[@]}" >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; exit 1; }
echo "Qt for Windows: building (several minutes)" >&2
start=$SECONDS
cmake --build "$work/build" -j "${LUMATRAK_QT_JOBS:-$(nproc)}" >"$work/build.log" 2>&1 ||
    { grep -B2 -A20 -m3 'FAILED' "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; exit 1; }
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Test; do
    [ -f "$prefix/bin/$dll.dll" ] || { echo "Qt for Windows: $dll.dll was not built" >&2; exit 1; }
done
[ -f "$prefix/plugins/platforms/qwindows.dll" ] || { echo "Qt for Windows: no qwindows.dll" >&2; exit 1; }
touch "$prefix/.complete"
echo "Qt for Windows: built in $((SECONDS - start)) s into $prefix" >&2
echo "$prefix"
