/*
 * Builds the option dictionaries of D-Bus calls and takes dictionaries, strings and stream lists
 * out of answers. OptionsWriter keeps one array container open from its construction until
 * close(), and its add() overloads go through put(), which wraps a single value as a dictionary
 * entry. On the reading side the type under an iterator is checked before a value is taken, so an
 * answer of another shape yields nothing instead of a misread value. firstNode() relies on
 * forEachEntry() for the properties of a stream.
 */
#include "capture/wayland/DBusMessage.h"

namespace capture::wayland::dbus {

OptionsWriter::OptionsWriter(DBusMessageIter* args) : args_(args)
{
    dbus_message_iter_open_container(args_, DBUS_TYPE_ARRAY, "{sv}", &array_);
}

// Hand over a std::string: a bare string literal would rather convert to bool and pick that
// overload.
void OptionsWriter::add(const char* key, const std::string& value)
{
    const char* text = value.c_str();
    put(key, DBUS_TYPE_STRING, "s", &text);
}

void OptionsWriter::add(const char* key, std::uint32_t value) { put(key, DBUS_TYPE_UINT32, "u", &value); }

void OptionsWriter::add(const char* key, bool value)
{
    // libdbus reads a boolean through a pointer to its own 32-bit type, so the address of a
    // one-byte bool would not do.
    const dbus_bool_t b = value;
    put(key, DBUS_TYPE_BOOLEAN, "b", &b);
}

// Has to follow the last add(): until then the array is still open inside the arguments and the
// message is incomplete.
void OptionsWriter::close() { dbus_message_iter_close_container(args_, &array_); }

// `value` is the address of the value, which for a string means the address of its char pointer.
// Containers close in the reverse order of opening, the variant before its entry.
void OptionsWriter::put(const char* key, int type, const char* signature, const void* value)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&array_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&array_, &entry);
}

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

// An empty array has no struct under its iterator and gives false with both outputs untouched. For
// [(42, {"source_type": 2})] node becomes 42 and *sourceType 2.
bool firstNode(DBusMessageIter* it, std::uint32_t& node, std::uint32_t* sourceType)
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
    if (sourceType) {
        *sourceType = 0;
        if (dbus_message_iter_next(&stream))
            forEachEntry(&stream, [&](const std::string& key, DBusMessageIter* value) {
                if (key == "source_type" && dbus_message_iter_get_arg_type(value) == DBUS_TYPE_UINT32) {
                    dbus_uint32_t type = 0;
                    dbus_message_iter_get_basic(value, &type);
                    *sourceType = type;
                }
            });
    }
    return true;
}

}  // namespace capture::wayland::dbus
