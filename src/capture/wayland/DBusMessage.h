#pragma once
// Reading and writing the arguments of D-Bus messages (plain libdbus) as the screen-cast portal
// uses them: errors and messages that free themselves, the a{sv} options of a call, and the
// values of an answer.
#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace capture::wayland::dbus {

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
    explicit OptionsWriter(DBusMessageIter* args);
    void add(const char* key, const std::string& value);
    void add(const char* key, std::uint32_t value);
    void add(const char* key, bool value);
    void close();

private:
    void put(const char* key, int type, const char* signature, const void* value);
    DBusMessageIter* args_;
    DBusMessageIter array_;
};

// Calls f(key, value) for every entry of the a{sv} at it; value is inside the variant.
void forEachEntry(DBusMessageIter* it, const std::function<void(const std::string&, DBusMessageIter*)>& f);

// The string or object path at it; empty for any other type.
std::string textOf(DBusMessageIter* it);

// The node of the first stream in a(ua{sv}), and its "source_type" (0 when it tells none);
// false when there is none.
bool firstNode(DBusMessageIter* it, std::uint32_t& node, std::uint32_t* sourceType = nullptr);

}  // namespace capture::wayland::dbus
