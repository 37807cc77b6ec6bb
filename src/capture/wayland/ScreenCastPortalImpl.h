#pragma once
// The screen-cast portal's inside, shared by its two halves: the bus calls (PortalBusCalls.cpp:
// connecting, waiting for replies and Request responses) and the session steps with the public
// entries (ScreenCastPortal.cpp). Private to the portal.
#include "capture/wayland/ScreenCastPortal.h"

#include "capture/wayland/DBusMessage.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <string>

namespace capture::wayland::portal {
inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObject = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";

// The caller gave the wait up: unwinds a portal call to its public entry.
struct GivenUp {};
}  // namespace capture::wayland::portal

namespace capture::wayland {

struct ScreenCastPortal::Impl {
    PortalOptions options;
    EventWait* wait = nullptr;
    DBusConnection* bus = nullptr;
    bool triedBus = false;
    bool canCast = false;  // windows or monitors
    std::uint32_t sourceTypes = 0;
    bool offersNothing = false;
    bool gaveUp = false;
    std::string senderPart;  // our unique bus name as request paths spell it
    std::string session;     // the open session's object path; empty: none
    std::string sessionRule;
    bool closed = false;
    unsigned counter = 0;
    // What the call in progress waits for; kept by whoever takes it off the bus.
    dbus_uint32_t awaitedSerial = 0;
    dbus::Message awaitedReply;
    std::string awaitedPath;
    dbus::Message awaitedResponse;

    ~Impl()
    {
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }

    // The bus (PortalBusCalls.cpp).
    bool connect();
    // Notes a session end; keeps what the call in progress waits for.
    void take(dbus::Message m);
    // Takes in what the bus holds now, without waiting; false when the connection is gone.
    bool drain();
    // Lets the caller's events run until arrived() holds; false when waitMs passed first.
    // Throws GivenUp when the caller gives the wait up.
    bool waitUntil(const std::function<bool()>& arrived, int waitMs);
    void send(DBusMessage* message, dbus_uint32_t* serial);
    // A method call and its reply; throws when the call fails or no reply comes in time.
    dbus::Message call(DBusMessage* message, int waitMs);
    // A call that nobody waits for the reply of.
    void tell(const std::string& path, const char* interface, const char* method);
    void addMatch(const std::string& rule);
    void removeMatch(const std::string& rule);
    static std::string responseRule(const std::string& path);
    // A portal method that answers through a Request object; returns the response code.
    std::uint32_t request(const char* method, const std::function<void(DBusMessageIter*, const std::string&)>& args,
                          int waitMs, const std::function<void(const std::string&, DBusMessageIter*)>& onResult);

    // The session (ScreenCastPortal.cpp).
    void openSession(const std::string& path);
    void closeSession();
    PortalPick pick(const std::string& sessionToken, const std::string& restoreToken);
};

}  // namespace capture::wayland
