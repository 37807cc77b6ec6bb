#include "capture/wayland/ScreenCastPortal.h"

#include "capture/wayland/DBusMessage.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace capture::wayland {

namespace {
constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kResponseCancelled = 1;

using dbus::Error;
using dbus::firstNode;
using dbus::forEachEntry;
using dbus::Message;
using dbus::OptionsWriter;
using dbus::textOf;

using Clock = std::chrono::steady_clock;

// The caller gave the wait up: unwinds a portal call to its public entry.
struct GivenUp {};

EventWait::Result pollReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    // An interrupted poll counts as a short wait: the caller looks again.
    return ::poll(&p, 1, timeoutMs) > 0 ? EventWait::Result::Readable : EventWait::Result::TimedOut;
}
}  // namespace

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
    Message awaitedReply;
    std::string awaitedPath;
    Message awaitedResponse;

    ~Impl()
    {
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }

    bool connect()
    {
        if (bus || triedBus)
            return bus != nullptr;
        triedBus = true;
        // Only a bus that exists: libdbus would otherwise start one of its own (autolaunch).
        std::string address;
        if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) {
            address = a;
        } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            const std::string path = std::string(runtime) + "/bus";
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                address = "unix:path=" + path;
        }
        if (address.empty())
            return false;
        Error err;
        bus = dbus_connection_open_private(address.c_str(), &err.e);
        if (!bus)
            return false;
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        int fd = -1;
        if (!dbus_connection_get_socket(bus, &fd) || fd < 0 || !dbus_bus_register(bus, &err.e)) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
            bus = nullptr;
            return false;
        }
        for (const char* c = dbus_bus_get_unique_name(bus); c && *c; ++c)
            if (*c != ':')
                senderPart += *c == '.' ? '_' : *c;
        return true;
    }

    // Notes a session end; keeps what the call in progress waits for.
    void take(Message m)
    {
        const char* path = dbus_message_get_path(m.get());
        if (!session.empty() && path && session == path && dbus_message_is_signal(m.get(), kSession, "Closed"))
            closed = true;
        else if (awaitedSerial != 0 && dbus_message_get_reply_serial(m.get()) == awaitedSerial)
            awaitedReply = std::move(m);
        else if (!awaitedPath.empty() && path && awaitedPath == path && dbus_message_is_signal(m.get(), kRequest, "Response"))
            awaitedResponse = std::move(m);
    }

    // Takes in what the bus holds now, without waiting; false when the connection is gone.
    bool drain()
    {
        const bool open = dbus_connection_read_write(bus, 0);
        while (DBusMessage* raw = dbus_connection_pop_message(bus))
            take(Message(raw));
        return open && dbus_connection_get_is_connected(bus);
    }

    // Lets the caller's events run until arrived() holds; false when waitMs passed first.
    // Throws GivenUp when the caller gives the wait up.
    bool waitUntil(const std::function<bool()>& arrived, int waitMs)
    {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
        int fd = -1;
        dbus_connection_get_socket(bus, &fd);
        for (;;) {
            if (!drain())
                throw std::runtime_error("screen-cast portal: the session bus went away");
            if (arrived())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return false;
            // A second at most: whatever else reads the bus meanwhile keeps what is awaited here.
            const int slice = int(std::min<long long>(left, 1000));
            if ((wait ? wait->untilReadable(fd, slice) : pollReadable(fd, slice)) == EventWait::Result::Abandoned)
                throw GivenUp{};
        }
    }

    void send(DBusMessage* message, dbus_uint32_t* serial)
    {
        if (!dbus_connection_send(bus, message, serial))
            throw std::runtime_error("out of memory for a portal call");
        dbus_connection_flush(bus);
    }

    // A method call and its reply; throws when the call fails or no reply comes in time.
    Message call(DBusMessage* message, int waitMs)
    {
        Message owned(message);
        if (!message)
            throw std::runtime_error("out of memory for a portal call");
        dbus_uint32_t serial = 0;
        send(message, &serial);
        awaitedSerial = serial;
        awaitedReply.reset();
        struct Forget {
            Impl* self;
            ~Forget()
            {
                self->awaitedSerial = 0;
                self->awaitedReply.reset();
            }
        } forget{this};
        if (!waitUntil([this] { return awaitedReply != nullptr; }, waitMs))
            throw std::runtime_error("screen-cast portal: no answer");
        Message reply = std::move(awaitedReply);
        if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
            Error err;
            dbus_set_error_from_message(&err.e, reply.get());
            throw std::runtime_error("screen-cast portal: " + err.text("the call failed"));
        }
        return reply;
    }

    // A call that nobody waits for the reply of.
    void tell(const std::string& path, const char* interface, const char* method)
    {
        if (DBusMessage* m = dbus_message_new_method_call(kService, path.c_str(), interface, method)) {
            dbus_message_set_no_reply(m, TRUE);
            dbus_connection_send(bus, m, nullptr);
            dbus_connection_flush(bus);
            dbus_message_unref(m);
        }
    }

    // Sent without waiting for the bus's reply: it reaches the bus before the call that follows,
    // so no signal of that call is missed.
    void addMatch(const std::string& rule) { dbus_bus_add_match(bus, rule.c_str(), nullptr); }
    void removeMatch(const std::string& rule) { dbus_bus_remove_match(bus, rule.c_str(), nullptr); }

    static std::string responseRule(const std::string& path)
    {
        return "type='signal',sender='" + std::string(kService) + "',interface='" + kRequest
               + "',member='Response',path='" + path + "'";
    }

    // Calls a portal method that answers through a Request object, the way every portal call
    // with a handle_token does: the reply names the request, its Response signal brings the
    // result. Returns the response code; results are handed to onResult. A request left
    // without its answer (no time left, the wait given up) is closed, which takes its dialog down.
    std::uint32_t request(const char* method, const std::function<void(DBusMessageIter*, const std::string&)>& args,
                          int waitMs, const std::function<void(const std::string&, DBusMessageIter*)>& onResult)
    {
        const std::string token = "lumatrak" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        std::string path = std::string(kObject) + "/request/" + senderPart + "/" + token;
        std::string rule = responseRule(path);
        addMatch(rule);
        awaitedPath = path;
        awaitedResponse.reset();
        struct Forget {
            Impl* self;
            std::string* rule;
            ~Forget()
            {
                self->removeMatch(*rule);
                self->awaitedPath.clear();
                self->awaitedResponse.reset();
            }
        } forget{this, &rule};

        DBusMessage* message = dbus_message_new_method_call(kService, kObject, kScreenCast, method);
        if (message) {
            DBusMessageIter it;
            dbus_message_iter_init_append(message, &it);
            args(&it, token);
        }
        bool answered = false;
        try {
            Message reply = call(message, options.replyWaitMs);
            const char* handle = nullptr;
            if (dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) && handle
                && path != handle) {
                // An older portal picks the path itself.
                removeMatch(rule);
                path = handle;
                awaitedPath = path;
                rule = responseRule(path);
                addMatch(rule);
            }
            answered = waitUntil([this] { return awaitedResponse != nullptr; }, waitMs);
        } catch (...) {
            tell(path, kRequest, "Close");
            throw;
        }
        if (!answered) {
            tell(path, kRequest, "Close");
            throw std::runtime_error(std::string("screen-cast portal: no answer to ") + method);
        }
        DBusMessageIter it;
        dbus_uint32_t code = 2;
        if (dbus_message_iter_init(awaitedResponse.get(), &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
            dbus_message_iter_get_basic(&it, &code);
            dbus_message_iter_next(&it);
            forEachEntry(&it, onResult);
        }
        return code;
    }

    // From now on a Closed signal of path counts, and every way out closes it.
    void openSession(const std::string& path)
    {
        if (!sessionRule.empty())
            removeMatch(sessionRule);
        session = path;
        sessionRule = "type='signal',sender='" + std::string(kService) + "',interface='" + kSession
                      + "',member='Closed',path='" + session + "'";
        addMatch(sessionRule);
        closed = false;
    }

    void closeSession()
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
    PortalPick pick(const std::string& sessionToken, const std::string& restoreToken)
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
        code = request(
            "SelectSources",
            [&](DBusMessageIter* args, const std::string& token) {
                sessionArg(args);
                OptionsWriter o(args);
                o.add("handle_token", token);
                o.add("types", (sourceTypes & kSourceWindow) ? kSourceWindow : kSourceMonitor);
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
        // A stream that does not say what it shows shows what was asked for.
        if (streamType == 0)
            streamType = (sourceTypes & kSourceWindow) ? kSourceWindow : kSourceMonitor;
        pick.wholeScreen = streamType != kSourceWindow;
        pick.end = PortalPick::End::Picked;
        return pick;
    }
};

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
