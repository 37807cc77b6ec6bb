#!/usr/bin/env bash
# The Windows program and its tests, run under Wine on a private X display: Qt for Windows
# (scripts/windows-qt.sh, cached), the program, its tests and the zip (scripts/windows-zip.sh),
# then every test that is not Linux-only, the COM port against the virtual board behind a Wine port
# link, the headless run end to end, and the zip unpacked into a fresh prefix.
#   scripts/test-windows.sh      builds in build-windows/, Wine prefixes in build-windows/wine*/
source "$(dirname "$0")/common.sh"

install_packages "${PACKAGES[@]}"
install_packages g++-mingw-w64-x86-64-posix wine wine64 doctest-dev unzip python3 fonts-liberation2
started=$SECONDS
zip=$(bash "$ROOT/scripts/windows-zip.sh" | tail -n 1)
dir="$ROOT/build-windows"
win="$dir/qt"
# The virtual board, a Linux program, stands at the far end of the Wine port link.
build "$dir/board" -DLUMATRAK_BUILD_TESTS=OFF -DLUMATRAK_BUILD_BENCH=OFF -- lumatrak-board >/dev/null
board_bin="$dir/board/tools/board/lumatrak-board"
echo "Windows build ready after $((SECONDS - started)) s"

qt=$(bash "$ROOT/scripts/windows-qt.sh" 2>/dev/null | tail -n 1)
winpath() { echo "Z:${1//\//\\}"; }
# The Qt DLLs and the compiler's run-time DLLs for the build tree's programs.
cc=x86_64-w64-mingw32-g++-posix
WINEPATH="$(winpath "$qt/bin");$(winpath "$(dirname "$($cc -print-file-name=libstdc++-6.dll)")");$(winpath /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko downloads, and a crash ends the program instead of waiting in the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

BOARD_PID=""
CONTROL_PID=""
stop_all() {
    [ -n "$CONTROL_PID" ] && kill "$CONTROL_PID" 2>/dev/null || true
    if [ -n "$BOARD_PID" ]; then kill -CONT "$BOARD_PID" 2>/dev/null || true; kill "$BOARD_PID" 2>/dev/null || true; fi
    for prefix in "$dir/wine" "$dir/wine-zip"; do
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    done
    stop_xvfb
}
trap stop_all EXIT
start_xvfb
echo "Windows tests use X display $DISPLAY"

# make_prefix DIR: a Wine prefix with sans-serif faces for the dialog fonts.
make_prefix() {
    export WINEPREFIX="$1"
    mkdir -p "$WINEPREFIX"
    [ -f "$WINEPREFIX/system.reg" ] || echo "Creating the Wine prefix in $WINEPREFIX (a minute or so)"
    wineboot -i >/dev/null 2>&1
    for face in "MS Shell Dlg" "MS Shell Dlg 2" Tahoma Arial "MS Sans Serif" "Segoe UI"; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "Liberation Sans" /f >/dev/null 2>&1
    done
    wineserver -w
}
make_prefix "$dir/wine"

# start_board COMn [board options]: the virtual board on a pseudo-terminal, linked as COMn in the
# prefix. Sets BOARD_PID, BOARD_OUT (its stdout file).
start_board() {
    local port=$1
    shift
    local runtime
    runtime=$(mktemp -d "$dir/board-run.XXXXXX")
    BOARD_OUT="$runtime/out"
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen "$board_bin" --headless --quiet --port "$port" "$@" \
        >"$BOARD_OUT" 2>"$runtime/err" &
    BOARD_PID=$!
    local device=""
    for _ in $(seq 100); do
        device=$(sed -n "s/^lumatrak-board: $port -> //p" "$BOARD_OUT")
        [ -n "$device" ] && break
        sleep 0.1
    done
    if [ -z "$device" ]; then
        echo "the board did not start:" >&2
        cat "$runtime/err" >&2
        return 1
    fi
    ln -sfn "$device" "$WINEPREFIX/dosdevices/${port,,}"
}
# stop_board: ends the board and prints its summary line.
stop_board() {
    kill -CONT "$BOARD_PID" 2>/dev/null || true
    kill "$BOARD_PID" 2>/dev/null || true
    wait "$BOARD_PID" 2>/dev/null || true
    BOARD_PID=""
    sed -n 's/^lumatrak-board: summary: //p' "$BOARD_OUT"
}

echo "== Tests under Wine"
ctest --test-dir "$win" --output-on-failure -j 4 --timeout 600 -LE board

echo "== The COM port against the virtual board through a Wine port link"
control=$(mktemp -d "$dir/control.XXXXXX")
start_board COM7
# The test's requests: stop and continue the board's reading, or end it (its line closes).
(
    while true; do
        for request in stop continue end; do
            [ -f "$control/$request" ] || continue
            rm -f "$control/$request"
            case $request in
                stop) kill -STOP "$BOARD_PID" ;;
                continue) kill -CONT "$BOARD_PID" ;;
                end) kill "$BOARD_PID"; while kill -0 "$BOARD_PID" 2>/dev/null; do sleep 0.05; done ;;
            esac
            touch "$control/$request.done"
        done
        sleep 0.05
    done
) &
CONTROL_PID=$!
LUMATRAK_TEST_PORT=COM7 LUMATRAK_TEST_CONTROL="$(winpath "$control")" \
    ctest --test-dir "$win" --output-on-failure --timeout 600 -L board
kill "$CONTROL_PID"
CONTROL_PID=""
summary=$(stop_board)
echo "board: $summary"
# Three frames, then one sent in two parts around the stall and one more: six whole frames.
case $summary in
    "frames=6 bytes=921600 incomplete=0 "*) ;;
    *) echo "the board did not receive six whole frames" >&2; exit 1 ;;
esac

bash "$ROOT/tests/windows/headless_under_wine.sh" "$win/src/app/lumatrak.exe"

echo "== The zip in a fresh prefix"
unpacked="$dir/zip"
rm -rf "$unpacked" "$dir/wine-zip"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
WINEPATH="" LUMATRAK_ZIP_CHECK=1 make_prefix "$dir/wine-zip"
WINEPATH="" bash "$ROOT/tests/windows/zip_under_wine.sh" "$unpacked"/lumatrak-*-win64/lumatrak.exe

echo "Windows tests passed in $((SECONDS - started)) s"
