#!/usr/bin/env bash
# The Windows program and its tests, run under Wine on a private X display: Qt for Windows
# (scripts/windows-qt.sh, cached), the program, its tests, the zip and the installer
# (scripts/windows-zip.sh), then every test that is not Linux-only, the COM port against the
# virtual board behind a Wine port link, the headless run end to end (also on a port beyond COM20
# that the registry lists), the zip unpacked into a fresh prefix, and the installer in another:
# silent install, the installed program, a window without a console that fits the screen at
# 150 %, silent uninstall.
#   scripts/test-windows.sh      builds in build-windows/, Wine prefixes in build-windows/wine*/
source "$(dirname "$0")/common.sh"

install_packages "${PACKAGES[@]}"
install_packages g++-mingw-w64-x86-64-posix wine wine64 doctest-dev unzip python3 bc fonts-liberation2 \
                 x11-apps x11-utils netpbm icoutils
started=$SECONDS
made=$(bash "$ROOT/scripts/windows-zip.sh" | tail -n 2)
setup=$(echo "$made" | head -n 1)
zip=$(echo "$made" | tail -n 1)
dir="$ROOT/build-windows"
win="$dir/qt"
# The libraries that need no Qt still build on their own for Windows, with their tests.
build "$dir/core" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DLUMATRAK_WITH_QT=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The virtual board, a Linux program, stands at the far end of the Wine port link.
build "$dir/board" -DLUMATRAK_BUILD_TESTS=OFF -DLUMATRAK_BUILD_BENCH=OFF -- lumatrak-board >/dev/null
board_bin="$dir/board/tools/board/lumatrak-board"
rm -rf "$dir"/board-run.* "$dir"/control.*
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
    for prefix in "$dir/wine" "$dir/wine-zip" "$dir/wine-setup"; do
        WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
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
    # From a command substitution the board is no child of this shell and wait returns at once:
    # its summary line is what says it is done.
    for _ in $(seq 200); do
        grep -q '^lumatrak-board: summary: ' "$BOARD_OUT" && break
        sleep 0.05
    done
    sed -n 's/^lumatrak-board: summary: //p' "$BOARD_OUT"
}

echo "== Tests under Wine"
# Without Qt: each program holds the compiler's run-time libraries itself.
WINEPATH="" ctest --test-dir "$dir/core" --output-on-failure -j 3 --timeout 600
ctest --test-dir "$win" --output-on-failure -j 4 --timeout 600 -LE 'board|walk'

echo "== The COM port and the window against the virtual board through a Wine port link"
control=$(mktemp -d "$dir/control.XXXXXX")
# The tests' requests: a fresh board (the board keeps its capture mode across a close), stop or
# continue its reading, end it (its line closes). Each board's summary goes to $control/summaries.
(
    BOARD_PID=""
    trap '[ -n "$BOARD_PID" ] && stop_board >>"$control/summaries"; exit 0' TERM
    while true; do
        for request in fresh stop continue end; do
            [ -f "$control/$request" ] || continue
            rm -f "$control/$request"
            case $request in
                fresh) [ -n "$BOARD_PID" ] && stop_board >>"$control/summaries"; start_board COM7 ;;
                stop) kill -STOP "$BOARD_PID" ;;
                continue) kill -CONT "$BOARD_PID" ;;
                end) stop_board >>"$control/summaries" ;;
            esac
            touch "$control/$request.done"
        done
        sleep 0.05
    done
) &
CONTROL_PID=$!
LUMATRAK_TEST_PORT=COM7 LUMATRAK_TEST_CONTROL="$(winpath "$control")" \
    ctest --test-dir "$win" --output-on-failure --timeout 600 -L 'board|walk'
kill "$CONTROL_PID"
wait "$CONTROL_PID" 2>/dev/null || true
CONTROL_PID=""
cat "$control/summaries"
# Every board got whole frames: 3 + (1, 1 in two parts around the stall, 1) + 0, then through the
# frame writer 12 + (1 in two parts around a cut, 1; then one cut by a close, which the board
# drops) + (1 in two parts around a stall, 1), + 1 of the window.
frames=$(sed -n 's/^frames=\([0-9]*\) .*/\1/p' "$control/summaries" | paste -sd+ | bc)
[ "$frames" = 23 ] || { echo "the boards received $frames frames, not 23" >&2; exit 1; }
if grep -v ' incomplete=0 ' "$control/summaries" >&2; then
    echo "a board received an incomplete frame" >&2
    exit 1
fi

echo "== The programs: a window program and a console program, with their resources"
for program in lumatrak lumatrak-cli; do
    file="$win/src/app/$program.exe"
    subsystem=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^Subsystem[[:space:]]*//p')
    case $program:$subsystem in
        "lumatrak:00000002	(Windows GUI)" | "lumatrak-cli:00000003	(Windows CUI)") ;;
        *) echo "$program.exe has the subsystem '$subsystem'" >&2; exit 1 ;;
    esac
    resources=$(wrestool -l "$file")
    for kind in "type=group_icon" "type=version" "--type=24 --name=1 "; do
        grep -q -- "$kind" <<<"$resources" || { echo "$program.exe has no resource $kind" >&2; exit 1; }
    done
    wrestool -x --type=14 "$file" >"$dir/$program.ico"
    sizes=$(icotool -l "$dir/$program.ico" | sed -n 's/.*--width=\([0-9]*\) .*/\1/p' | sort -n | paste -sd' ')
    [ "$sizes" = "16 20 24 32 40 48 64 128 256" ] || { echo "$program.exe's icon has the sizes '$sizes'" >&2; exit 1; }
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
    python3 - "$file" "$version" <<'PY'
import subprocess, sys
block = subprocess.run(["wrestool", "-x", "--raw", "--type=16", sys.argv[1]], capture_output=True, check=True).stdout
text = block.decode("utf-16-le", "replace")
for key, value in (("ProductName", "Lumatrak"), ("ProductVersion", sys.argv[2]), ("FileVersion", sys.argv[2])):
    at = text.find(key)
    assert at >= 0, key
    found = text[at + len(key):].lstrip("\0").split("\0")[0]
    assert found == value, (key, found)
manifest = subprocess.run(["wrestool", "-x", "--raw", "--type=24", sys.argv[1]], capture_output=True, check=True).stdout
for setting in (b"PerMonitorV2", b"<activeCodePage", b"<longPathAware", b"supportedOS"):
    assert setting in manifest, setting
PY
done
echo "lumatrak.exe: Windows GUI, lumatrak-cli.exe: Windows CUI; both with icon, version $version, manifest"

echo "== The headless run end to end: lumatrak-cli.exe under Wine, the board on Linux"
exe="$win/src/app/lumatrak-cli.exe"
e2e="$dir/e2e"
rm -rf "$e2e"
mkdir -p "$e2e/frames"
printf '[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n320\r\n[LCD_Height]\r\n240\r\n[X_Start]\r\n0\r\n[Y_Start]\r\n0\r\n[X_End]\r\n160\r\n[Y_End]\r\n120\r\n[Orientation]\r\nLandscape\r\n' \
    >"$e2e/profile.ini"
# once_against_board EXE LABEL [PORT]: EXE --run ... --once against a fresh board on PORT (default
# COM8) in the current prefix;
# the board must receive one whole frame after the search and the settings. Under Wine another
# process's window renders black (Wine draws no other process's window into ours), so the frame
# is black at the LCD size: 320 x 240, every pixel 0. Leaves Notepad running as $notepad.
once_against_board() {
    local exe=$1 label=$2 port=${3:-COM8} summary
    rm -rf "$e2e/frames"
    mkdir -p "$e2e/frames"
    # Another process's window to capture: Wine's Notepad.
    wine notepad >/dev/null 2>&1 &
    notepad=$!
    sleep 3
    start_board "$port" --save-frames "$e2e/frames"
    wine "$exe" --run "$(winpath "$e2e/profile.ini")" --task Notepad --port "$port" --once >"$e2e/once.out" 2>"$e2e/once.err" ||
        { echo "$label: --once failed:"; cat "$e2e/once.out" "$e2e/once.err"; exit 1; }
    cat "$e2e/once.out"
    summary=$(stop_board)
    echo "board: $summary"
    case $summary in
        "frames=1 "*"incomplete=0 "*) ;;
        *) echo "$label: the board did not receive one whole frame after the search and the settings" >&2; exit 1 ;;
    esac
    grep -q "search STM-Device" "$e2e/once.out" && grep -q "send settings" "$e2e/once.out" ||
        { echo "$label: the search or the settings are missing from the run's lines" >&2; exit 1; }
    python3 - "$e2e/frames" <<'PY'
import glob, struct, sys, zlib
files = sorted(glob.glob(sys.argv[1] + "/frame-*.png"))
assert len(files) == 1, files
data = open(files[0], "rb").read()
pos, idat, size = 8, b"", None
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        size = struct.unpack(">II", body[:8])
    elif kind == b"IDAT":
        idat += body
    pos += 12 + n
assert size == (320, 240), size
raw = zlib.decompress(idat)
row = len(raw) // size[1]
assert all(not any(raw[y * row + 1:(y + 1) * row]) for y in range(size[1])), "the frame is not black"
print("the frame: 320 x 240, black")
PY
}
once_against_board "$exe" "the build's lumatrak-cli.exe"

# A port beyond COM20 is one the system lists: a board numbered COM23, as Windows numbers a device
# on a machine that has seen many. Unlisted it is refused; listed in SERIALCOMM it opens.
status=0
wine "$exe" --run "$(winpath "$e2e/profile.ini")" --task Notepad --port COM23 --once >"$e2e/com23.out" 2>"$e2e/com23.err" ||
    status=$?
kill "$notepad" 2>/dev/null || true
[ "$status" = 2 ] && grep -q "COM23: this system has no such port" "$e2e/com23.err" ||
    { echo "an unlisted COM23 gave status $status:"; cat "$e2e/com23.err"; exit 1; }
# HARDWARE is volatile: a server of its own that stays up until the run is done.
wineserver -k || true
wineserver -w
wineserver -p >/dev/null 2>&1
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\LumatrakBoard' /t REG_SZ /d COM23 /f >/dev/null 2>&1
once_against_board "$exe" "COM23 listed in SERIALCOMM" COM23
wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\LumatrakBoard' /f >/dev/null 2>&1
rm -f "$WINEPREFIX/dosdevices/com23"

start_board COM8 --stop-after 5
wine "$exe" --run "$(winpath "$e2e/profile.ini")" --task Notepad --port COM8 --period 50 >"$e2e/period.out" 2>"$e2e/period.err" ||
    { echo "--period failed:"; cat "$e2e/period.out" "$e2e/period.err"; exit 1; }
tail -n 2 "$e2e/period.out"
summary=$(stop_board)
echo "board: $summary"
case $summary in
    "frames="[5-9]*"incomplete=0 "*) ;;
    *) echo "the board did not receive five whole frames in step" >&2; exit 1 ;;
esac
grep -q "LM_STOP_OK" "$e2e/period.out" || { echo "the run did not end on the board's stop" >&2; exit 1; }
kill "$notepad" 2>/dev/null || true

echo "== The zip in a fresh prefix"
unpacked="$dir/zip"
rm -rf "$unpacked" "$dir/wine-zip"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
# Nothing from the build tree: only what the zip holds.
unset WINEPATH
make_prefix "$dir/wine-zip"
program=$(echo "$unpacked"/lumatrak-*-win64/lumatrak-cli.exe)
for notice in LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt licenses/LGPL-3.txt licenses/GPL-3.txt; do
    [ -s "$(dirname "$program")/$notice" ] || { echo "the zip has no $notice" >&2; exit 1; }
done
grep -q "qt6-base, version $(dpkg-query -W -f='${Version}' qt6-base-dev)" "$(dirname "$program")/THIRD-PARTY-NOTICES.txt" ||
    { echo "the notices do not name the Qt source" >&2; exit 1; }
version=$(wine "$program" --version | tr -d '\r')
[ "$version" = "lumatrak $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")" ] ||
    { echo "--version from the zip says '$version'" >&2; exit 1; }
wine "$program" --help | grep -q "^usage: lumatrak" || { echo "--help from the zip says no usage" >&2; exit 1; }
once_against_board "$program" "the zip's lumatrak-cli.exe"
kill "$notepad" 2>/dev/null || true
wine "$(dirname "$program")/lumatrak.exe" >/dev/null 2>&1 &
window=$!
shown=""
for _ in $(seq 60); do
    shown=$(xwininfo -root -tree 2>/dev/null | grep -F '"Lumatrak' || true)
    [ -n "$shown" ] && break
    sleep 0.5
done
[ -n "$shown" ] || { echo "the window from the zip did not open" >&2; exit 1; }
sleep 2
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$dir/zip-window.png"
echo "the window from the zip is open (screenshot: $dir/zip-window.png)"
kill "$window" 2>/dev/null || true

echo "== The installer in a fresh prefix, at 150 % (LogPixels 144) on a 1920 x 1080 screen"
for prefix in "$dir/wine" "$dir/wine-zip"; do
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
done
stop_xvfb
start_xvfb 1920x1080x24
rm -rf "$dir/wine-setup"
make_prefix "$dir/wine-setup"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
installed="$WINEPREFIX/drive_c/Program Files/Lumatrak"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumatrak.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumatrak'
install_silently() {
    wine "$setup" /S || { echo "the installer failed" >&2; exit 1; }
    wineserver -w
}
# The uninstaller copies itself away and runs from there: done when every process is.
uninstall_silently() {
    wine 'C:\Program Files\Lumatrak\uninstall.exe' /S || { echo "the uninstaller failed" >&2; exit 1; }
    wineserver -w
}
install_silently
diff <(cd "$unpacked"/lumatrak-*-win64 && find . -type f | sort) <(cd "$installed" && find . -type f ! -name uninstall.exe | sort) >&2 ||
    { echo "the installed files are not the zip's" >&2; exit 1; }
[ -f "$installed/uninstall.exe" ] && [ -f "$shortcut" ] || { echo "no uninstaller or no Start-menu entry" >&2; exit 1; }
entry=$(wine reg query "$uninstall_key" /reg:64 2>/dev/null | tr -d '\r')
for value in "DisplayName    REG_SZ    Lumatrak" "DisplayVersion    REG_SZ    $version" \
             "Publisher    REG_SZ    The Lumatrak developers" "DisplayIcon    REG_SZ    C:\\Program Files\\Lumatrak\\lumatrak.exe,0" \
             "UninstallString    REG_SZ    \"C:\\Program Files\\Lumatrak\\uninstall.exe\"" "EstimatedSize    REG_DWORD    0x"; do
    grep -qF "$value" <<<"$entry" || { echo "the uninstall entry lacks '$value':" >&2; echo "$entry" >&2; exit 1; }
done
cli='C:\Program Files\Lumatrak\lumatrak-cli.exe'
installed_version=$(wine "$cli" --version | tr -d '\r')
[ "$installed_version" = "lumatrak $version" ] || { echo "the installed --version says '$installed_version'" >&2; exit 1; }
once_against_board "$cli" "the installed lumatrak-cli.exe"
kill "$notepad" 2>/dev/null || true

# top_windows PROGRAM: the named top-level X windows of PROGRAM.exe (name, size and place).
top_windows() {
    xwininfo -root -children 2>/dev/null | grep -F "(\"$1.exe\"" | grep -v '"Default IME"' || true
}
# The console program opens a console window when started on its own; the window program must not.
wine start 'C:\Program Files\Lumatrak\lumatrak-cli.exe' >/dev/null 2>&1
console=""
for _ in $(seq 40); do console=$(top_windows conhost); [ -n "$console" ] && break; sleep 0.25; done
[ -n "$console" ] || { echo "no console window seen for the console program: the check below cannot see one" >&2; exit 1; }
wineserver -k
wineserver -w
wine start 'C:\Program Files\Lumatrak\lumatrak.exe' >/dev/null 2>&1
shown=""
for _ in $(seq 60); do shown=$(top_windows lumatrak | grep -F '"Lumatrak' || true); [ -n "$shown" ] && break; sleep 0.5; done
[ -n "$shown" ] || { echo "the installed window did not open" >&2; exit 1; }
sleep 2
shown=$(top_windows lumatrak | grep -F '"Lumatrak')
if [ -n "$(top_windows conhost)" ]; then
    echo "a console window opened beside the window" >&2
    exit 1
fi
# The window shows the program's icon: Wine hands the window's icon to X.
xprop -id "$(awk '{print $1}' <<<"$shown")" -notype 32c _NET_WM_ICON >"$dir/window-icon.txt"
python3 - "$win/windows/icon-sizes/48.png" "$dir/window-icon.txt" <<'PY' || { echo "the window does not show the program's icon" >&2; exit 1; }
import re, subprocess, sys
png, prop = sys.argv[1], open(sys.argv[2]).read()
numbers = [int(n) for n in re.findall(r"\d+", prop.split("=", 1)[1])]
icons, pos = {}, 0
while pos + 2 <= len(numbers):
    w, h = numbers[pos], numbers[pos + 1]
    icons[(w, h)] = numbers[pos + 2:pos + 2 + w * h]
    pos += 2 + w * h
pam = subprocess.run(["pngtopam", "-alphapam", png], capture_output=True, check=True).stdout
header, raw = pam.split(b"ENDHDR\n", 1)
size = int(re.search(rb"WIDTH (\d+)", header).group(1))
assert (size, size) in icons, sorted(icons)
shown = icons[(size, size)]
same = total = 0
for i, argb in enumerate(shown):
    r, g, b, a = raw[4 * i:4 * i + 4]
    if a != 255:
        continue
    total += 1
    got = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
    same += all(abs(x - y) <= 8 for x, y in zip(got, (r, g, b))) and (argb >> 24) == 255
print(f"{same} of {total} opaque pixels as in the program's icon")
assert total > 0 and same >= 0.95 * total
PY
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$dir/setup-window.png"
read -r width height x y < <(sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/' <<<"$shown")
echo "the installed window at 150 %: ${width} x ${height} at $x,$y (screenshot: $dir/setup-window.png)"
# 150 % of the form, all of it on the screen.
[ "$width" -ge 1300 ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le 1920 ] && [ $((y + height)) -le 1080 ] ||
    { echo "the window does not fit the 1920 x 1080 screen at 150 %" >&2; exit 1; }
wineserver -k
wineserver -w

uninstall_silently
if [ -e "$installed" ] || [ -e "$shortcut" ] || wine reg query "$uninstall_key" /reg:64 >/dev/null 2>&1; then
    echo "the uninstaller left something behind:" >&2
    find "$installed" "$shortcut" >&2 2>/dev/null
    exit 1
fi
# A settings file the user saved in the program's folder stays, alone.
install_silently
printf '[FileSettings]\r\nLumatrak\r\n' >"$installed/my-profile.ini"
uninstall_silently
[ "$(cd "$installed" && find . | sort | tr '\n' ' ')" = ". ./my-profile.ini " ] ||
    { echo "the uninstaller did not leave exactly the user's file" >&2; find "$installed" >&2; exit 1; }
echo "installed, run, uninstalled silently; the user's file stays"

echo "Windows tests passed in $((SECONDS - started)) s"
