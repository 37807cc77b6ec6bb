#!/usr/bin/env bash
# End to end on sway, a wlroots desktop whose portal (xdg-desktop-portal-wlr) casts whole screens
# only: a headless sway (pixman renderer) showing a four-colour picture, PipeWire with wireplumber,
# xdg-desktop-portal with the wlr backend set to pick the output without asking, the virtual
# board; a headless run captures the screen and the board's frames must show the picture's
# top-left colour. sway refuses to run as root: as root the desktop runs as the unprivileged user
# lumatrak-sway (made when missing).
#   sway_whole_screen.sh LUMATRAK LUMATRAK_BOARD
# Without sway or the portals it skips (77), except in CI.
set -u
program=$1 board=$2
missing=""
for tool in sway /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr pipewire wireplumber \
            dbus-daemon python3; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "not installed:$missing"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
if [ "$(id -u)" -eq 0 ]; then
    user=lumatrak-sway
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || exit 1
    # The build must be readable by that user; copies of the two programs are enough.
    work=$(mktemp -d /tmp/lumatrak-sway.XXXXXX)
    cp "$program" "$board" "$0" "$work/" && chown -R "$user:" "$work"
    setpriv --reuid="$user" --regid="$user" --init-groups env -i PATH="$PATH" CI="${CI:-}" \
        bash "$work/$(basename "$0")" "$work/$(basename "$program")" "$work/$(basename "$board")"
    rc=$?
    rm -rf "$work"
    exit $rc
fi

dir=$(mktemp -d /tmp/lumatrak-sway-run.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
fail() {
    echo "FAIL: $*"
    for f in "$dir"/*.log; do echo "--- $f"; tail -n 15 "$f"; done
    exit 1
}

# The picture on the screen: 640 x 480, four quadrants of the test pattern's colours.
python3 - "$dir/screen.png" <<'PY'
import struct, sys, zlib
w, h = 640, 480
colours = [(200, 40, 40), (40, 200, 40), (40, 40, 200), (220, 220, 60)]
rows = b""
for y in range(h):
    row = bytearray(b"\0")
    for x in range(w):
        row += bytes(colours[(y >= h // 2) * 2 + (x >= w // 2)])
    rows += bytes(row)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
cat >"$dir/sway.conf" <<CONF
output HEADLESS-1 resolution 640x480 bg $dir/screen.png stretch
default_border none
CONF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    socket=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v lock | head -n 1)
    [ -n "$socket" ] && break
    sleep 0.1
done
[ -n "${socket:-}" ] || fail "sway did not start"
export WAYLAND_DISPLAY=$socket XDG_CURRENT_DESKTOP=sway
unset DISPLAY
sleep 1  # swaybg draws the picture

# The portal picks the only output without asking.
printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$dir/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
pipewire >"$dir/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
wireplumber >"$dir/wireplumber.log" 2>&1 &
pids+=($!)
/usr/libexec/xdg-desktop-portal-wlr -l DEBUG >"$dir/portal-wlr.log" 2>&1 &
pids+=($!)
/usr/libexec/xdg-desktop-portal -r >"$dir/portal.log" 2>&1 &
pids+=($!)
sleep 2

# The board, and a run of the whole screen: LCD 100 x 120, the region inside the top-left quadrant.
printf '[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n100\r\n[LCD_Height]\r\n120\r\n[X_Start]\r\n20\r\n[Y_Start]\r\n20\r\n[X_End]\r\n300\r\n[Y_End]\r\n220\r\n[Orientation]\r\nPortrait\r\n' >"$dir/p.ini"
"$board" --headless --quiet --port COM4 --save-frames "$dir/frames" >"$dir/board.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "COM4 ->" "$dir/board.log" && break; sleep 0.1; done
timeout 60 "$program" --run "$dir/p.ini" --task "the screen" --port COM4 --once >"$dir/run.log" 2>&1
rc=$?
cat "$dir/run.log"
grep -E "select sources|cursor_mode|types|output" "$dir/portal-wlr.log" | head -n 20
# xdg-desktop-portal-wlr 0.7 casts nothing where wlroots renders with pixman: its screencopy then
# offers no dmabuf format and the portal refuses Start (upstream issue 289). Nothing of ours.
if grep -q "unable to receive a valid format from wlr_screencopy" "$dir/portal-wlr.log"; then
    echo "SKIP: xdg-desktop-portal-wlr cannot cast a pixman-rendered output (no dmabuf from screencopy)"
    exit 77
fi
[ $rc -eq 0 ] || fail "the run ended with status $rc"
grep -q "^capture running Task: OK ('the screen', 640 x 480, the picture is the whole screen: the screen-cast portal casts no single windows)$" "$dir/run.log" \
    || fail "no whole-screen OK line"
frame=$(ls "$dir"/frames/frame-*.png 2>/dev/null | head -n 1)
[ -n "$frame" ] || fail "the board saved no frame"
# Every pixel of the frame is the top-left colour, as RGB565 keeps it.
python3 - "$frame" <<'PY' || fail "the frame is not the screen's top-left quadrant"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idat, w, h, ctype = 8, b"", 0, 0, 0
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
bpp = {2: 3, 6: 4}[ctype]
stride = w * bpp
prev = bytearray(stride)
bad = 0
for y in range(h):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    prev = line
    for x in range(w):
        r, g, bl = line[x * bpp:x * bpp + 3]
        if abs(r - 200) > 8 or abs(g - 40) > 8 or abs(bl - 40) > 8:
            bad += 1
print("frame %d x %d, %d pixels off the top-left colour" % (w, h, bad))
sys.exit(1 if bad or (w, h) != (100, 120) else 0)
PY
echo "PASS: the whole screen on sway"
