#!/usr/bin/env python3
"""A stand-in for the desktop portal's ScreenCast interface, for tests on a private session bus.

It answers as xdg-desktop-portal does: every call with a handle_token returns a Request object
path at once and sends the result later as that Request's Response signal. What Start and
SelectSources answer is read from a control file (JSON) at every call:
    "start": "pick", "node_name": "<PipeWire node.name>"   the node's id and a new restore token
    "start": "pick", "node_id": 42                          that node id, whether it exists or not
    "start": "cancel"                                       the user closed the dialog
    "start": "never"                                        a dialog nobody answers
    "start": "refuse"                                       the portal fails (response 2)
    "select": "accept" (the default), "cancel", "refuse" (response 2) or "never"
    "session_handle": "s" (the default) or "o"   the type CreateSession's result has: a string as
                                                 xdg-desktop-portal sends it, or an object path
                                                 as its interface describes it
    "source_types": 3                   AvailableSourceTypes (1 monitors, 2 windows; default 3)
    "stream_source_type": 1             the stream's source_type (default: the type asked for)
Every call is appended as one JSON line to the log file, and so are the sessions made
("SessionCreated") and the requests closed ("Request.Close"). OpenPipeWireRemote connects to the
PipeWire daemon of $XDG_RUNTIME_DIR as the real portal does, and fails as it does without one.
The extra interface org.lumatrak.TestPortal has CloseSessions(): the compositor ends them.

usage: screencast_portal.py CONTROL_FILE LOG_FILE
"""
import json
import os
import socket
import subprocess
import sys
import uuid

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
TEST = "org.lumatrak.TestPortal"


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (int,)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return str(value)


def node_id(name):
    """The id of the PipeWire node called name, from pw-dump."""
    dump = json.loads(subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=20).stdout or "[]")
    for obj in dump:
        if obj.get("type") == "PipeWire:Interface:Node":
            props = (obj.get("info") or {}).get("props") or {}
            if props.get("node.name") == name:
                return obj["id"]
    return None


class Request(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.method(REQUEST)
    def Close(self):
        self.portal.log("Request.Close", {"request": self.path})
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.types = 1

    @dbus.service.method(SESSION)
    def Close(self):
        self.portal.log("Session.Close", {"session": self.path})
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, control, log):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.control = control
        self.log_path = log
        self.sessions = {}

    def log(self, method, args):
        with open(self.log_path, "a") as f:
            f.write(json.dumps({"method": method, "args": args}) + "\n")

    def answer(self, key, default):
        with open(self.control) as f:
            return json.load(f).get(key, default)

    def request(self, sender, options, results):
        """A Request object now, its Response once the method has returned (results None: never)."""
        token = str(options.get("handle_token", uuid.uuid4().hex))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        req = Request(self.bus, path, self)
        if results is None:
            return dbus.ObjectPath(path)

        def respond():
            response, values = results() if callable(results) else results
            req.Response(dbus.UInt32(response), dbus.Dictionary(values, signature="sv"))
            req.remove_from_connection()
            return False

        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    # -- properties
    def properties(self):
        return {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(self.answer("source_types", 3)),
                "AvailableCursorModes": dbus.UInt32(1)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SCREENCAST or name not in self.properties():
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == SCREENCAST else {}

    # -- ScreenCast
    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.log("CreateSession", plain(options))
        path = "/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), str(options.get("session_handle_token", uuid.uuid4().hex)))
        self.sessions[path] = Session(self.bus, path, self)
        self.log("SessionCreated", {"session": path})
        handle = dbus.ObjectPath(path) if self.answer("session_handle", "s") == "o" else dbus.String(path)
        return self.request(sender, options, (0, {"session_handle": handle}))

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        self.log("SelectSources", {"session": str(session), "options": plain(options)})
        how = self.answer("select", "accept")
        if how == "never":
            return self.request(sender, options, None)
        code = {"accept": 0, "cancel": 1}.get(how, 2) if str(session) in self.sessions else 2
        # As the real portal: types it does not offer are refused.
        if int(options.get("types", 1)) & ~self.answer("source_types", 3):
            code = 2
        if code == 0 and str(session) in self.sessions:
            self.sessions[str(session)].types = int(options.get("types", 1))
        return self.request(sender, options, (code, {}))

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.log("Start", {"session": str(session), "parent": str(parent), "options": plain(options)})
        if self.answer("start", "pick") == "never":
            return self.request(sender, options, None)

        def results():
            with open(self.control) as f:
                control = json.load(f)
            if control.get("start") == "cancel" or str(session) not in self.sessions:
                return 1, {}
            if control.get("start") == "refuse":
                return 2, {}
            node = control.get("node_id")
            if node is None:
                node = node_id(control["node_name"])
            if node is None:
                return 2, {}
            token = uuid.uuid4().hex
            self.log("StartAnswer", {"node": node, "restore_token": token})
            source_type = control.get("stream_source_type", self.sessions[str(session)].types)
            stream = dbus.Struct((dbus.UInt32(node),
                                  dbus.Dictionary({"source_type": dbus.UInt32(source_type)}, signature="sv")),
                                 signature="ua{sv}")
            return 0, {"streams": dbus.Array([stream], signature="(ua{sv})"), "restore_token": dbus.String(token)}

        return self.request(sender, options, results)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.log("OpenPipeWireRemote", {"session": str(session)})
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.portal.Error.NotFound")
        path = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "pipewire-0")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
        except OSError as e:
            sock.close()
            raise dbus.exceptions.DBusException("Failed to connect to PipeWire: %s" % e,
                                                name="org.freedesktop.portal.Error.Failed")
        fd = dbus.types.UnixFd(sock.fileno())
        sock.close()
        return fd

    # -- test control
    @dbus.service.method(TEST)
    def CloseSessions(self):
        for path, session in list(self.sessions.items()):
            session.Closed({})
            session.remove_from_connection()
        self.sessions.clear()


def main():
    control, log = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, control, log)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    portal.log("Ready", {"name": str(name.get_name())})
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
