#!/bin/sh
# The Windows icon from the program's 256 x 256 picture: every size Explorer, the taskbar and
# the title bar ask for, scaled down with netpbm, put together with icoutils.
#   make-icon.sh PICTURE.png OUT.ico WORKDIR
set -eu
picture=$1 out=$2 work=$3
mkdir -p "$work"
sizes=""
for size in 16 20 24 32 40 48 64 128; do
    pngtopam -alphapam "$picture" | pamscale -xyfit "$size" "$size" | pamtopng >"$work/$size.png"
    sizes="$sizes $work/$size.png"
done
# 256 stays a PNG inside the icon, as Windows expects.
# shellcheck disable=SC2086
icotool --create --output="$out" $sizes --raw="$picture"
