#!/usr/bin/env python3
"""A native Wayland window (GTK 4) with the X test windows' four-colour pattern, for tests on a
real compositor. Prints "shown" once it is on screen; runs until terminated.

usage: probe_window.py TITLE WIDTH HEIGHT
"""
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

CSS = b"""
window { background: #000000; }
.q0 { background: #ff0000; } .q1 { background: #00ff00; }
.q2 { background: #0000ff; } .q3 { background: #ffff00; }
"""


def activate(app):
    provider = Gtk.CssProvider()
    provider.load_from_data(CSS)
    Gtk.StyleContext.add_provider_for_display(Gdk.Display.get_default(), provider,
                                              Gtk.STYLE_PROVIDER_PRIORITY_USER)
    window = Gtk.ApplicationWindow(application=app, title=sys.argv[1])
    window.set_decorated(False)
    window.set_default_size(int(sys.argv[2]), int(sys.argv[3]))
    grid = Gtk.Grid(row_homogeneous=True, column_homogeneous=True)
    for i in range(4):
        box = Gtk.Box(hexpand=True, vexpand=True)
        box.add_css_class("q%d" % i)
        grid.attach(box, i % 2, i // 2, 1, 1)
    window.set_child(grid)
    window.connect("map", lambda w: GLib.timeout_add(500, lambda: print("shown", flush=True) or False))
    window.present()


app = Gtk.Application(application_id="org.lumatrak.TestProbe")
app.connect("activate", activate)
app.run([])
