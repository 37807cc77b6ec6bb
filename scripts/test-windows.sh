#!/usr/bin/env bash
# Cross-builds the Qt-free libraries for 64-bit Windows with mingw-w64 and runs their Windows
# tests under Wine on a private X display (real Win32 windows of the test process).
#   scripts/test-windows.sh      build in build-windows/, Wine prefix in build-windows/wine/
source "$(dirname "$0")/common.sh"

dir="$ROOT/build-windows"
install_packages g++-mingw-w64-x86-64 wine wine64 doctest-dev cmake ninja-build xvfb xauth
build "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DLUMATRAK_WITH_QT=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo

# A prefix of our own; no Mono or Gecko downloads, and a crash ends the program instead of
# waiting in the debugger's window.
export WINEPREFIX="$dir/wine"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
mkdir -p "$WINEPREFIX"

stop_all() {
    wineserver -k 2>/dev/null || true
    stop_xvfb
}
trap stop_all EXIT
start_xvfb
echo "Windows tests use X display $DISPLAY"
# The first run creates the prefix, which takes a while (a minute or two on a slow machine).
[ -f "$WINEPREFIX/system.reg" ] || echo "Creating the Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
ctest --test-dir "$dir" --output-on-failure -j 1 --timeout 600
