// The portal's bus calls: a private connection to the session bus, method calls waited for
// through the caller's EventWait, and the Request objects that bring a call's real answer.
#include "capture/wayland/ScreenCastPortalImpl.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace capture::wayland {

using namespace portal;
using dbus::Error;
using dbus::forEachEntry;
using dbus::Message;

namespace {
using Clock = std::chrono::steady_clock;

EventWait::Result pollReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    // An interrupted poll counts as a short wait: the caller looks again.
    return ::poll(&p, 1, timeoutMs) > 0 ? EventWait::Result::Readable : EventWait::Result::TimedOut;
}
}  // namespace

bool ScreenCastPortal::Impl::connect()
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
void ScreenCastPortal::Impl::take(Message m)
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
bool ScreenCastPortal::Impl::drain()
{
    const bool open = dbus_connection_read_write(bus, 0);
    while (DBusMessage* raw = dbus_connection_pop_message(bus))
        take(Message(raw));
    return open && dbus_connection_get_is_connected(bus);
}

// Lets the caller's events run until arrived() holds; false when waitMs passed first.
// Throws GivenUp when the caller gives the wait up.
bool ScreenCastPortal::Impl::waitUntil(const std::function<bool()>& arrived, int waitMs)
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

void ScreenCastPortal::Impl::send(DBusMessage* message, dbus_uint32_t* serial)
{
    if (!dbus_connection_send(bus, message, serial))
        throw std::runtime_error("out of memory for a portal call");
    dbus_connection_flush(bus);
}

// A method call and its reply; throws when the call fails or no reply comes in time.
Message ScreenCastPortal::Impl::call(DBusMessage* message, int waitMs)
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
void ScreenCastPortal::Impl::tell(const std::string& path, const char* interface, const char* method)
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
void ScreenCastPortal::Impl::addMatch(const std::string& rule) { dbus_bus_add_match(bus, rule.c_str(), nullptr); }
void ScreenCastPortal::Impl::removeMatch(const std::string& rule) { dbus_bus_remove_match(bus, rule.c_str(), nullptr); }

std::string ScreenCastPortal::Impl::responseRule(const std::string& path)
{
    return "type='signal',sender='" + std::string(kService) + "',interface='" + kRequest
           + "',member='Response',path='" + path + "'";
}

// Calls a portal method that answers through a Request object, the way every portal call
// with a handle_token does: the reply names the request, its Response signal brings the
// result. Returns the response code; results are handed to onResult. A request left
// without its answer (no time left, the wait given up) is closed, which takes its dialog down.
std::uint32_t ScreenCastPortal::Impl::request(const char* method, const std::function<void(DBusMessageIter*, const std::string&)>& args,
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

}  // namespace capture::wayland
