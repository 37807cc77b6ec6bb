#include "capture/wayland/ScreenCastPortal.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::uint32_t kSourceWindow = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kResponseCancelled = 1;

struct Error {
    DBusError e;
    Error() { dbus_error_init(&e); }
    ~Error() { dbus_error_free(&e); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    std::string text(const char* otherwise) const { return dbus_error_is_set(&e) ? e.message : otherwise; }
};

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Writes the a{sv} options dictionary of a portal call.
class OptionsWriter {
public:
    explicit OptionsWriter(DBusMessageIter* args) : args_(args)
    {
        dbus_message_iter_open_container(args_, DBUS_TYPE_ARRAY, "{sv}", &array_);
    }
    void add(const char* key, const std::string& value)
    {
        const char* text = value.c_str();
        put(key, DBUS_TYPE_STRING, "s", &text);
    }
    void add(const char* key, std::uint32_t value) { put(key, DBUS_TYPE_UINT32, "u", &value); }
    void add(const char* key, bool value)
    {
        const dbus_bool_t b = value;
        put(key, DBUS_TYPE_BOOLEAN, "b", &b);
    }
    void close() { dbus_message_iter_close_container(args_, &array_); }

private:
    void put(const char* key, int type, const char* signature, const void* value)
    {
        DBusMessageIter entry, variant;
        dbus_message_iter_open_container(&array_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
        dbus_message_iter_append_basic(&variant, type, value);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&array_, &entry);
    }
    DBusMessageIter* args_;
    DBusMessageIter array_;
};

// Calls f(key, value) for every entry of the a{sv} at it; value is inside the variant.
void forEachEntry(DBusMessageIter* it, const std::function<void(const std::string&, DBusMessageIter*)>& f)
{
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY)
        return;
    DBusMessageIter array;
    dbus_message_iter_recurse(it, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&array, &entry);
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            if (dbus_message_iter_next(&entry) && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &value);
                f(key, &value);
            }
        }
        dbus_message_iter_next(&array);
    }
}

std::string textOf(DBusMessageIter* it)
{
    const int type = dbus_message_iter_get_arg_type(it);
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH)
        return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic(it, &text);
    return text ? text : "";
}

// The node of the first stream in a(ua{sv}); false when there is none.
bool firstNode(DBusMessageIter* it, std::uint32_t& node)
{
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY)
        return false;
    DBusMessageIter array, stream;
    dbus_message_iter_recurse(it, &array);
    if (dbus_message_iter_get_arg_type(&array) != DBUS_TYPE_STRUCT)
        return false;
    dbus_message_iter_recurse(&array, &stream);
    if (dbus_message_iter_get_arg_type(&stream) != DBUS_TYPE_UINT32)
        return false;
    dbus_uint32_t id = 0;
    dbus_message_iter_get_basic(&stream, &id);
    node = id;
    return true;
}

using Clock = std::chrono::steady_clock;
}  // namespace

struct ScreenCastPortal::Impl {
    PortalOptions options;
    DBusConnection* bus = nullptr;
    bool triedBus = false;
    bool canCastWindows = false;
    std::string senderPart;  // our unique bus name as request paths spell it
    std::string session;     // the open session's object path; empty: none
    std::string sessionRule;
    bool closed = false;
    unsigned counter = 0;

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
        if (!dbus_bus_register(bus, &err.e)) {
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

    Message call(DBusMessage* message, int waitMs)
    {
        Message owned(message);
        if (!message)
            throw std::runtime_error("out of memory for a portal call");
        Error err;
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, message, waitMs, &err.e);
        if (!reply)
            throw std::runtime_error("screen-cast portal: " + err.text("no answer"));
        return Message(reply);
    }

    void addMatch(const std::string& rule)
    {
        Error err;
        dbus_bus_add_match(bus, rule.c_str(), &err.e);
        if (dbus_error_is_set(&err.e))
            throw std::runtime_error("screen-cast portal: " + err.text(""));
    }
    void removeMatch(const std::string& rule) { dbus_bus_remove_match(bus, rule.c_str(), nullptr); }

    static std::string responseRule(const std::string& path)
    {
        return "type='signal',sender='" + std::string(kService) + "',interface='" + kRequest
               + "',member='Response',path='" + path + "'";
    }

    // Takes note of a session end; true when message is the awaited Response on path.
    bool look(DBusMessage* message, const std::string& path)
    {
        if (!session.empty() && dbus_message_is_signal(message, kSession, "Closed")
            && session == (dbus_message_get_path(message) ? dbus_message_get_path(message) : ""))
            closed = true;
        return !path.empty() && dbus_message_is_signal(message, kRequest, "Response")
               && path == (dbus_message_get_path(message) ? dbus_message_get_path(message) : "");
    }

    // Calls a portal method that answers through a Request object, the way every portal call
    // with a handle_token does: the reply names the request, its Response signal brings the
    // result. Returns the response code; results are handed to onResult.
    std::uint32_t request(const char* method, const std::function<void(DBusMessageIter*, const std::string&)>& args,
                          int waitMs, const std::function<void(const std::string&, DBusMessageIter*)>& onResult)
    {
        const std::string token = "lumatrak" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        std::string path = std::string(kObject) + "/request/" + senderPart + "/" + token;
        // Subscribed before the call, so a quick Response is not missed.
        std::string rule = responseRule(path);
        addMatch(rule);
        struct Unmatch {
            Impl* self;
            std::string* rule;
            ~Unmatch() { self->removeMatch(*rule); }
        } unmatch{this, &rule};

        DBusMessage* message = dbus_message_new_method_call(kService, kObject, kScreenCast, method);
        if (message) {
            DBusMessageIter it;
            dbus_message_iter_init_append(message, &it);
            args(&it, token);
        }
        Message reply = call(message, options.replyWaitMs);
        const char* handle = nullptr;
        if (dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) && handle
            && path != handle) {
            // An older portal picks the path itself.
            removeMatch(rule);
            path = handle;
            rule = responseRule(path);
            addMatch(rule);
        }

        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            while (DBusMessage* raw = dbus_connection_pop_message(bus)) {
                Message m(raw);
                if (!look(m.get(), path))
                    continue;
                DBusMessageIter it;
                dbus_uint32_t code = 2;
                if (dbus_message_iter_init(m.get(), &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
                    dbus_message_iter_get_basic(&it, &code);
                    dbus_message_iter_next(&it);
                    forEachEntry(&it, onResult);
                }
                return code;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                // Take the dialog down: nobody waits for it any more.
                if (DBusMessage* close = dbus_message_new_method_call(kService, path.c_str(), kRequest, "Close")) {
                    dbus_connection_send(bus, close, nullptr);
                    dbus_connection_flush(bus);
                    dbus_message_unref(close);
                }
                throw std::runtime_error(std::string("screen-cast portal: no answer to ") + method);
            }
            if (!dbus_connection_read_write(bus, int(std::min<long long>(left, 1000))))
                throw std::runtime_error("screen-cast portal: the session bus went away");
        }
    }

    void closeSession()
    {
        if (session.empty())
            return;
        if (DBusMessage* close = dbus_message_new_method_call(kService, session.c_str(), kSession, "Close")) {
            dbus_message_set_no_reply(close, TRUE);
            dbus_connection_send(bus, close, nullptr);
            dbus_connection_flush(bus);
            dbus_message_unref(close);
        }
        removeMatch(sessionRule);
        session.clear();
        closed = false;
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

bool ScreenCastPortal::available()
{
    if (d->canCastWindows)
        return true;
    if (!d->connect())
        return false;
    bool windows = false;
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
            if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32) {
                dbus_uint32_t types = 0;
                dbus_message_iter_get_basic(&value, &types);
                windows = (types & kSourceWindow) != 0;
            }
        }
    } catch (const std::runtime_error&) {
        windows = false;  // no portal, or one without screen casting
    }
    // Only a yes is kept: a portal that starts later is found by the next search.
    if (windows)
        d->canCastWindows = true;
    return windows;
}

std::optional<PortalPick> ScreenCastPortal::pickWindow(const std::string& restoreToken)
{
    if (!available())
        throw std::runtime_error("no screen-cast portal for windows");
    d->closeSession();

    const std::string sessionToken = "lumatrak" + std::to_string(::getpid()) + "_s" + std::to_string(++d->counter);
    std::string session;
    std::uint32_t code = d->request(
        "CreateSession",
        [&](DBusMessageIter* args, const std::string& token) {
            OptionsWriter o(args);
            o.add("handle_token", token);
            o.add("session_handle_token", sessionToken);
            o.close();
        },
        d->options.replyWaitMs,
        [&](const std::string& key, DBusMessageIter* value) {
            if (key == "session_handle")
                session = textOf(value);
        });
    if (code != 0 || session.empty())
        throw std::runtime_error("screen-cast portal: no session");
    d->session = session;
    d->sessionRule = "type='signal',sender='" + std::string(kService) + "',interface='" + kSession
                     + "',member='Closed',path='" + session + "'";
    d->addMatch(d->sessionRule);

    auto sessionArg = [&](DBusMessageIter* args) {
        const char* path = d->session.c_str();
        dbus_message_iter_append_basic(args, DBUS_TYPE_OBJECT_PATH, &path);
    };
    code = d->request(
        "SelectSources",
        [&](DBusMessageIter* args, const std::string& token) {
            sessionArg(args);
            OptionsWriter o(args);
            o.add("handle_token", token);
            o.add("types", kSourceWindow);
            o.add("multiple", false);
            o.add("persist_mode", kPersistUntilRevoked);
            if (!restoreToken.empty())
                o.add("restore_token", restoreToken);
            o.close();
        },
        d->options.replyWaitMs, [](const std::string&, DBusMessageIter*) {});
    if (code == kResponseCancelled) {
        d->closeSession();
        return std::nullopt;
    }
    if (code != 0)
        throw std::runtime_error("screen-cast portal: the window choice was refused");

    PortalPick pick;
    bool haveNode = false;
    code = d->request(
        "Start",
        [&](DBusMessageIter* args, const std::string& token) {
            sessionArg(args);
            const char* parent = "";
            dbus_message_iter_append_basic(args, DBUS_TYPE_STRING, &parent);
            OptionsWriter o(args);
            o.add("handle_token", token);
            o.close();
        },
        d->options.chooserWaitMs,
        [&](const std::string& key, DBusMessageIter* value) {
            if (key == "streams")
                haveNode = firstNode(value, pick.node);
            else if (key == "restore_token")
                pick.restoreToken = textOf(value);
        });
    if (code == kResponseCancelled) {
        d->closeSession();
        return std::nullopt;
    }
    if (code != 0 || !haveNode) {
        d->closeSession();
        throw std::runtime_error("screen-cast portal: no window stream");
    }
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
    } catch (const std::runtime_error& e) {
        error = e.what();
        return -1;
    }
}

bool ScreenCastPortal::sessionClosed()
{
    if (!d->bus || d->session.empty())
        return true;
    if (!dbus_connection_read_write(d->bus, 0))
        return true;  // the portal ends a session whose client has left the bus
    while (DBusMessage* raw = dbus_connection_pop_message(d->bus)) {
        Message m(raw);
        d->look(m.get(), {});
    }
    return d->closed;
}

void ScreenCastPortal::closeSession()
{
    if (d->bus)
        d->closeSession();
}

}  // namespace capture::wayland
