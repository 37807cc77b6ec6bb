#!/usr/bin/env bash
# The Windows download, made on Debian: Qt for Windows from scripts/windows-qt.sh (built once,
# then reused), the program cross-built with mingw-w64, and lumatrak-<version>-win64.zip.
#   scripts/windows-zip.sh      build in build-windows/qt/; prints the zip's path (last line)
# LUMATRAK_WINDOWS_TESTS=OFF leaves the Windows tests out of the build.
source "$(dirname "$0")/common.sh"

install_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 doctest-dev cmake ninja-build \
                 qt6-base-dev qt6-base-dev-tools
qt=$(bash "$ROOT/scripts/windows-qt.sh" | tail -n 1)
dir="$ROOT/build-windows/qt"
build "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DLUMATRAK_WITH_QT=ON -DLUMATRAK_BUILD_BENCH=OFF \
      -DLUMATRAK_BUILD_TESTS="${LUMATRAK_WINDOWS_TESTS:-ON}" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
rm -f "$dir/lumatrak-$version-win64.zip"
(cd "$dir" && cpack --config CPackConfig.cmake -B "$dir" >&2)
zip="$dir/lumatrak-$version-win64.zip"
[ -f "$zip" ] || { echo "no $zip" >&2; exit 1; }
echo "$zip"
