#!/usr/bin/env python3
"""Picks the first window in GNOME's "Screen Share" dialog the way a user would: it watches the
screen through mutter's own screen-cast API and clicks through its remote-desktop API. For tests on
a headless gnome-shell with one 1920 x 1080 virtual monitor, where the dialog sits at the centre.
Exits 0 once "Share" was clicked, 1 when the dialog did not come within the bound.

usage: gnome_chooser.py SCRATCH_FOLDER
"""
import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"
ROW = (956, 580)     # the first window in the list
SHARE = (1170, 428)  # the "Share" button
BOUND = 60
SCREEN = (1920, 1080)

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(name, path, iface, method, args=None, rtype=None):
    reply = bus.call_sync(name, path, iface, method, args, GLib.VariantType(rtype) if rtype else None,
                          0, 10000, None)
    return reply.unpack() if reply else None


def main():
    scratch = sys.argv[1]
    (rd,) = call(RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession", None, "(o)")
    (sid,) = call(RD, rd, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (RD + ".Session", "SessionId")), "(v)")
    (sc,) = call(SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                 GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", sid)},)), "(o)")
    (stream,) = call(SC, sc, SC + ".Session", "RecordMonitor", GLib.Variant("(sa{sv})", ("Meta-0", {})), "(o)")
    nodes = []
    bus.signal_subscribe(None, SC + ".Stream", "PipeWireStreamAdded", stream, None, 0,
                         lambda c, s, p, i, n, params: nodes.append(params.unpack()[0]))
    call(RD, rd, RD + ".Session", "Start")
    context = GLib.MainContext.default()
    until = time.time() + BOUND
    while not nodes and time.time() < until:
        context.iteration(False)
        time.sleep(0.05)
    if not nodes:
        return 1

    def pixel(x, y):
        shot = os.path.join(scratch, "screen.rgb")
        subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % nodes[0], "num-buffers=1",
                        "stream-properties=props,media.type=Video", "!", "videoconvert", "!",
                        "video/x-raw,format=RGB,width=%d,height=%d" % SCREEN, "!", "filesink",
                        "location=" + shot], timeout=30, capture_output=True)
        with open(shot, "rb") as f:
            data = f.read()
        offset = (y * SCREEN[0] + x) * 3
        return tuple(data[offset:offset + 3]) if len(data) >= offset + 3 else (0, 0, 0)

    def click(x, y):
        call(RD, rd, RD + ".Session", "NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (stream, x, y)))
        time.sleep(0.2)
        for pressed in (True, False):
            call(RD, rd, RD + ".Session", "NotifyPointerButton", GLib.Variant("(ib)", (272, pressed)))
            time.sleep(0.1)

    def wait(condition):
        while time.time() < until:
            if condition():
                return True
            time.sleep(0.3)
        return False

    # The dialog's list is light where the desktop is blue.
    if not wait(lambda: min(pixel(*ROW)) > 200):
        return 1
    # "Share" turns a strong blue once a window is chosen; a click that came too early (the dialog
    # not yet taking input, a notification in the way) is repeated.
    if not wait(lambda: click(*ROW) or (lambda p: p[0] < 100 and p[2] > 180)(pixel(*SHARE))):
        return 1
    click(*SHARE)
    call(RD, rd, RD + ".Session", "Stop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
