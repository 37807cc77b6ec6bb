# Shared by run.sh and test.sh: dependencies, build, a private X display.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev qt6-serialport-dev
          libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-render0-dev libxcb-shm0-dev
          xvfb xauth openbox libbenchmark-dev fonts-dejavu-core fonts-liberation2)
# The pipeline benchmark's synthetic keys and clicks (XTest); it is built with everything else.
PACKAGES+=(libxcb-xtest0-dev)
# A real program's legacy title (WM_NAME as Latin-1 STRING) for the title tests.
PACKAGES+=(xterm)
# The window's start reads the font configuration early (src/app/StartupWork.cpp).
PACKAGES+=(libfontconfig-dev)
# Wayland sessions: the screen-cast portal's bus and PipeWire; the screen-cast tests' desktop.
PACKAGES+=(libdbus-1-dev libpipewire-0.3-dev pipewire pipewire-bin wireplumber dbus-daemon dbus-bin
           gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
           python3 python3-dbus python3-gi)
# LUMATRAK_GNOME_TESTS=1: also a real GNOME portal on a headless gnome-shell (skipped without it).
if [ "${LUMATRAK_GNOME_TESTS:-}" = 1 ]; then
    PACKAGES+=(gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome gir1.2-gtk-4.0)
fi

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Another install running beside this one holds dpkg's lock: wait for it instead of failing.
    local wait=(-o DPkg::Lock::Timeout=1800)
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...] [-- targets...]
build() {
    local dir=$1
    shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift && targets=(--target "$@")
    cmake -S "$ROOT" -B "$dir" -G Ninja "${options[@]}"
    cmake --build "$dir" -j "${LUMATRAK_JOBS:-$(nproc)}" "${targets[@]}"
}

XVFB_PID=""
stop_xvfb() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}

# Starts a private Xvfb and exports DISPLAY. The server picks a free display number itself
# (-displayfd), so two runs at once never share or kill each other's server. $1: the screen
# (default 1920x1200x24).
start_xvfb() {
    local fifo n=""
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # -noreset: a server that resets when its last client leaves drops the next connection.
    Xvfb -displayfd 3 -screen 0 "${1:-1920x1200x24}" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$n" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$n"
}
