#include "capture/wayland/ScreenCastPortal.h"

#include "capture/wayland/ScreenCastPortalImpl.h"

#include <unistd.h>

#include <stdexcept>

// The session steps of a pick (CreateSession, SelectSources, Start) and the public entries;
// the bus calls they are made of are in PortalBusCalls.cpp.
namespace capture::wayland {

using namespace portal;
using dbus::Error;
using dbus::firstNode;
using dbus::Message;
using dbus::OptionsWriter;
using dbus::textOf;

namespace {
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kResponseCancelled = 1;
}  // namespace

// From now on a Closed signal of path counts, and every way out closes it.
void ScreenCastPortal::Impl::openSession(const std::string& path)
{
    if (!sessionRule.empty())
        removeMatch(sessionRule);
    session = path;
    sessionRule = "type='signal',sender='" + std::string(kService) + "',interface='" + kSession
                  + "',member='Closed',path='" + session + "'";
    addMatch(sessionRule);
    closed = false;
}

void ScreenCastPortal::Impl::closeSession()
{
    if (session.empty())
        return;
    tell(session, kSession, "Close");
    removeMatch(sessionRule);
    sessionRule.clear();
    session.clear();
    closed = false;
}

// The three steps of a pick in the session sessionToken names.
PortalPick ScreenCastPortal::Impl::pick(const std::string& sessionToken, const std::string& restoreToken)
{
    std::string created;
    std::uint32_t code = request(
        "CreateSession",
        [&](DBusMessageIter* args, const std::string& token) {
            OptionsWriter o(args);
            o.add("handle_token", token);
            o.add("session_handle_token", sessionToken);
            o.close();
        },
        options.replyWaitMs,
        [&](const std::string& key, DBusMessageIter* value) {
            if (key == "session_handle")
                created = textOf(value);
        });
    if (code != 0 || created.empty())
        throw std::runtime_error("screen-cast portal: no session");
    if (created != session) {
        // A portal that names its sessions itself: both are closed.
        tell(session, kSession, "Close");
        openSession(created);
    }

    auto sessionArg = [&](DBusMessageIter* args) {
        const char* path = session.c_str();
        dbus_message_iter_append_basic(args, DBUS_TYPE_OBJECT_PATH, &path);
    };
    // A portal may show its dialog at either of the next two steps (one that cannot
    // restore the earlier pick shows it instead).
    PortalPick pick;
    const std::uint32_t asked = (sourceTypes & kSourceWindow) ? kSourceWindow : kSourceMonitor;
    code = request(
        "SelectSources",
        [&](DBusMessageIter* args, const std::string& token) {
            sessionArg(args);
            OptionsWriter o(args);
            o.add("handle_token", token);
            o.add("types", asked);
            o.add("multiple", false);
            o.add("persist_mode", kPersistUntilRevoked);
            if (!restoreToken.empty())
                o.add("restore_token", restoreToken);
            o.close();
        },
        options.chooserWaitMs, [](const std::string&, DBusMessageIter*) {});
    if (code == kResponseCancelled)
        return pick;  // Closed
    if (code != 0)
        throw std::runtime_error("screen-cast portal: the window choice was refused");

    bool haveNode = false;
    std::uint32_t streamType = 0;
    code = request(
        "Start",
        [&](DBusMessageIter* args, const std::string& token) {
            sessionArg(args);
            const char* parent = "";
            dbus_message_iter_append_basic(args, DBUS_TYPE_STRING, &parent);
            OptionsWriter o(args);
            o.add("handle_token", token);
            o.close();
        },
        options.chooserWaitMs,
        [&](const std::string& key, DBusMessageIter* value) {
            if (key == "streams")
                haveNode = firstNode(value, pick.node, &streamType);
            else if (key == "restore_token")
                pick.restoreToken = textOf(value);
        });
    if (code == kResponseCancelled)
        return pick;  // Closed
    if (code != 0)
        throw std::runtime_error("the screen-cast portal refused to start the stream");
    if (!haveNode)
        throw std::runtime_error("the screen-cast portal started no stream");
    // A stream that does not say what it shows shows what was asked for; so does one that
    // claims a window from a portal that casts none (xdg-desktop-portal-wlr 0.7 sends the
    // window bit for its outputs).
    if (streamType == 0 || (streamType == kSourceWindow && !(sourceTypes & kSourceWindow)))
        streamType = asked;
    pick.wholeScreen = streamType != kSourceWindow;
    pick.end = PortalPick::End::Picked;
    return pick;
}
ScreenCastPortal::ScreenCastPortal(const PortalOptions& options) : d(std::make_unique<Impl>())
{
    d->options = options;
}

ScreenCastPortal::~ScreenCastPortal()
{
    if (d->bus)
        d->closeSession();
}

void ScreenCastPortal::setEventWait(EventWait* wait) { d->wait = wait; }

bool ScreenCastPortal::abandoned() const { return d->gaveUp; }

bool ScreenCastPortal::offersNothing() const { return d->offersNothing; }

bool ScreenCastPortal::screensOnly() const { return d->canCast && !(d->sourceTypes & kSourceWindow); }

bool ScreenCastPortal::available()
{
    d->gaveUp = false;
    if (d->canCast)
        return true;
    d->offersNothing = false;
    if (!d->connect())
        return false;
    dbus_uint32_t types = 0;
    try {
        DBusMessage* get = dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
        const char* interface = kScreenCast;
        const char* property = "AvailableSourceTypes";
        if (get)
            dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        Message reply = d->call(get, d->options.replyWaitMs);
        DBusMessageIter it, value;
        if (dbus_message_iter_init(reply.get(), &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &value);
            if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32)
                dbus_message_iter_get_basic(&value, &types);
        }
        d->offersNothing = (types & (kSourceWindow | kSourceMonitor)) == 0;
    } catch (const GivenUp&) {
        d->gaveUp = true;
    } catch (const std::runtime_error&) {
        types = 0;  // no portal, or one without screen casting
    }
    // Only a yes is kept: a portal that starts later is found by the next search.
    if (types & (kSourceWindow | kSourceMonitor)) {
        d->canCast = true;
        d->sourceTypes = types;
    }
    return d->canCast;
}

PortalPick ScreenCastPortal::pickWindow(const std::string& restoreToken, int chooserWaitMs)
{
    PortalPick pick;
    if (!available()) {
        if (!d->gaveUp)
            throw std::runtime_error(d->offersNothing ? "the screen-cast portal casts neither windows nor screens"
                                                      : "no screen-cast portal");
        pick.end = PortalPick::End::Abandoned;
        return pick;
    }
    d->closeSession();

    // The session's path is known before the portal answers, so that every way out can close it.
    const std::string sessionToken = "lumatrak" + std::to_string(::getpid()) + "_s" + std::to_string(++d->counter);
    d->openSession(std::string(kObject) + "/session/" + d->senderPart + "/" + sessionToken);
    const int usual = d->options.chooserWaitMs;
    if (chooserWaitMs >= 0)
        d->options.chooserWaitMs = chooserWaitMs;
    struct Restore {
        PortalOptions& o;
        int usual;
        ~Restore() { o.chooserWaitMs = usual; }
    } restore{d->options, usual};
    try {
        pick = d->pick(sessionToken, restoreToken);
    } catch (const GivenUp&) {
        d->gaveUp = true;
        pick = PortalPick{};
        pick.end = PortalPick::End::Abandoned;
    } catch (...) {
        d->closeSession();
        throw;
    }
    if (pick.end != PortalPick::End::Picked)
        d->closeSession();
    return pick;
}

int ScreenCastPortal::openPipeWireRemote(std::string& error)
{
    if (d->session.empty()) {
        error = "no screen-cast session";
        return -1;
    }
    try {
        DBusMessage* open = dbus_message_new_method_call(kService, kObject, kScreenCast, "OpenPipeWireRemote");
        if (open) {
            DBusMessageIter it;
            dbus_message_iter_init_append(open, &it);
            const char* path = d->session.c_str();
            dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &path);
            OptionsWriter o(&it);
            o.close();
        }
        Message reply = d->call(open, d->options.replyWaitMs);
        int fd = -1;
        Error err;
        if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
            error = "screen-cast portal: " + err.text("no PipeWire connection");
            return -1;
        }
        return fd;
    } catch (const GivenUp&) {
        d->gaveUp = true;
        error = "screen-cast portal: the wait for the PipeWire connection was given up";
        return -1;
    } catch (const std::runtime_error& e) {
        error = e.what();
        return -1;
    }
}

bool ScreenCastPortal::sessionClosed()
{
    if (!d->bus || d->session.empty())
        return true;
    if (!d->drain())
        return true;  // the portal ends a session whose client has left the bus
    return d->closed;
}

void ScreenCastPortal::closeSession()
{
    if (d->bus)
        d->closeSession();
}

}  // namespace capture::wayland
