#include "capture/x11/WindowTree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "capture/TitleText.h"
#include "capture/x11/XConnection.h"
#include "capture/x11/XcbReply.h"

namespace capture::x11 {

namespace {
constexpr int kMaxTreeDepth = 64;
// The most of a title property read: more than the characters a search looks at in any encoding.
constexpr int kMaxTitleBytes = 1024;
}

xcb_window_t xidOrNone(WindowHandle window)
{
    // X ids have 32 bits. Without the test, a handle of 0x100000001 would be cut down to window 1.
    return window > 0xffffffffu ? xcb_window_t(XCB_WINDOW_NONE) : xcb_window_t(window);
}

xcb_window_t toXid(WindowHandle window)
{
    const xcb_window_t w = xidOrNone(window);
    if (w == XCB_WINDOW_NONE)
        throw std::runtime_error("not an X window");
    return w;
}

WindowRect outerRect(int x, int y, int width, int height, int border)
{
    // The border counts on both sides: x 10, width 100 and border 2 give a right edge of 114.
    return {x, y, x + width + 2 * border, y + height + 2 * border};
}

// The window a property of type WINDOW names, 0 when there is none.
xcb_window_t WindowTree::windowProperty(xcb_window_t window, xcb_atom_t name) const
{
    xcb_connection_t* c = x_.c;
    const auto r = reply(xcb_get_property_reply, c, xcb_get_property(c, 0, window, name, XCB_ATOM_WINDOW, 0, 1));
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
        return 0;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
}

bool WindowTree::windowManagerRunning() const { return managerRunningOn(x_.root); }

bool WindowTree::managerRunningOn(xcb_window_t root) const
{
    if (x_.atomSupportingWmCheck == XCB_ATOM_NONE)
        return false;
    const xcb_window_t check = windowProperty(root, x_.atomSupportingWmCheck);
    return check != 0 && windowProperty(check, x_.atomSupportingWmCheck) == check;
}

bool WindowTree::topLevelsOf(xcb_window_t root, std::vector<xcb_window_t>& list) const
{
    xcb_connection_t* c = x_.c;
    list.clear();
    if (x_.atomClientListStacking != XCB_ATOM_NONE && managerRunningOn(root)) {
        const auto r = reply(xcb_get_property_reply, c,
                             xcb_get_property(c, 0, root, x_.atomClientListStacking, XCB_ATOM_WINDOW, 0, 1u << 16));
        if (r && r->type == XCB_ATOM_WINDOW && r->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
            list.assign(ids, ids + xcb_get_property_value_length(r.get()) / 4);
        }
    }
    if (list.empty()) {
        const auto r = reply(xcb_query_tree_reply, c, xcb_query_tree(c, root));
        if (!r)
            return false;
        const xcb_window_t* ids = xcb_query_tree_children(r.get());
        list.assign(ids, ids + xcb_query_tree_children_length(r.get()));
    }
    return true;
}

std::vector<xcb_window_t> WindowTree::topLevelsFrontFirst() const
{
    std::vector<xcb_window_t> all, one;
    for (std::size_t i = 0; i < x_.roots.size(); ++i) {
        if (!topLevelsOf(x_.roots[i], one)) {
            if (i == 0)
                throw std::runtime_error("cannot list the X windows");
            continue;  // another screen that cannot be read is left out
        }
        // Both lists run bottom to top.
        all.insert(all.end(), one.rbegin(), one.rend());
    }
    return all;
}

// Property bytes of window (at most `max`), or -1 when it is absent, empty or unreadable.
int WindowTree::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, char* out, int max,
                         xcb_atom_t* actualType) const
{
    xcb_connection_t* c = x_.c;
    const auto r =
        reply(xcb_get_property_reply, c, xcb_get_property(c, 0, window, name, type, 0, std::uint32_t(max + 3) / 4));
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8)
        return -1;
    if (actualType)
        *actualType = r->type;
    const int length = std::min(xcb_get_property_value_length(r.get()), max);
    if (length <= 0)
        return -1;
    std::memcpy(out, xcb_get_property_value(r.get()), std::size_t(length));
    return length;
}

xcb_window_t WindowTree::frameOf(xcb_window_t window) const
{
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        const auto r = reply(xcb_query_tree_reply, x_.c, xcb_query_tree(x_.c, window));
        if (!r)
            throw std::runtime_error("the window is gone");
        // The root itself has no parent and is returned as it is.
        if (r->parent == r->root || r->parent == XCB_WINDOW_NONE)
            return window;
        window = r->parent;
    }
    throw std::runtime_error("window tree too deep");
}

std::optional<xcb_get_geometry_reply_t> WindowTree::geometry(xcb_drawable_t drawable) const
{
    const auto g = reply(xcb_get_geometry_reply, x_.c, xcb_get_geometry(x_.c, drawable));
    return g ? std::optional<xcb_get_geometry_reply_t>(*g.get()) : std::nullopt;
}

bool WindowTree::passing(xcb_window_t client, xcb_window_t frame, const WindowRect* frameRect) const
{
    xcb_connection_t* c = x_.c;
    // Every question at once, then the answers.
    const auto wmState = xcb_get_property(c, 0, client, x_.atomWmState, x_.atomWmState, 0, 1);
    const auto netState = xcb_get_property(c, 0, client, x_.atomNetWmState, XCB_ATOM_ATOM, 0, 32);
    const bool framed = frame != client;
    const auto clientSize = xcb_get_geometry(c, client);
    const auto frameSize = framed && !frameRect ? xcb_get_geometry(c, frame) : xcb_get_geometry_cookie_t{0};
    const auto state = reply(xcb_get_property_reply, c, wmState);
    const auto net = reply(xcb_get_property_reply, c, netState);
    const auto inner = reply(xcb_get_geometry_reply, c, clientSize);
    std::optional<xcb_get_geometry_reply_t> outer;
    if (frameSize.sequence)
        if (const auto g = reply(xcb_get_geometry_reply, c, frameSize))
            outer = *g.get();
    if (!inner)
        throw std::runtime_error("the window is gone");

    // WM_STATE: 0 withdrawn, 1 normal, 3 iconic. Without it no manager looks after the window.
    if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4) {
        const std::uint32_t value = *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get()));
        if (value == 0 || value == 3)
            return true;
    }
    if (net && net->type == XCB_ATOM_ATOM && net->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(net.get()));
        const int n = xcb_get_property_value_length(net.get()) / 4;
        for (int i = 0; i < n; ++i)
            if (atoms[i] != XCB_ATOM_NONE && (atoms[i] == x_.atomNetWmStateHidden || atoms[i] == x_.atomNetWmStateShaded))
                return true;
    }
    if (!framed)
        return false;
    int frameWidth = 0, frameHeight = 0;
    if (frameRect) {
        frameWidth = frameRect->right - frameRect->left;
        frameHeight = frameRect->bottom - frameRect->top;
    } else if (outer) {
        frameWidth = outer->width + 2 * outer->border_width;
        frameHeight = outer->height + 2 * outer->border_width;
    } else {
        throw std::runtime_error("the window is gone");
    }
    // A frame holds its client whole. One much smaller than the client (openbox's minimise and
    // restore animations run a frame of the title bar's height) is on its way somewhere else;
    // one a little smaller is a client resized before its frame follows, and is taken.
    return 2 * frameWidth < inner->width || 2 * frameHeight < inner->height;
}

int WindowTree::title(xcb_window_t window, char* buffer, int count) const
{
    const std::size_t max = std::size_t(count - 1);
    char raw[kMaxTitleBytes];
    std::size_t n = 0;
    xcb_atom_t type = XCB_ATOM_NONE;
    int length = property(window, x_.atomNetWmName, x_.atomUtf8, raw, kMaxTitleBytes);
    if (length >= 0) {
        n = copyUtf8({raw, std::size_t(length)}, buffer, max);
    } else if ((length = property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, raw, kMaxTitleBytes, &type))
               >= 0) {
        const std::string_view bytes(raw, std::size_t(length));
        // WM_NAME in the encoding its type names; STRING is Latin-1, unless it is plainly the
        // UTF-8 that some programs store there.
        if (type == XCB_ATOM_STRING && !isUtf8WithNonAscii(bytes))
            n = latin1ToUtf8(bytes, buffer, max);
        else if (type == x_.atomCompoundText && type != XCB_ATOM_NONE)
            n = compoundTextToUtf8(bytes, buffer, max);
        else
            n = copyUtf8(bytes, buffer, max);
    } else {
        return 0;
    }
    buffer[n] = '\0';
    return int(n);
}

int WindowTree::className(xcb_window_t window, char* buffer, int count) const
{
    // WM_CLASS holds "instance\0class\0"; the class is the second part.
    char both[512];
    const int n = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, both, int(sizeof both) - 1);
    if (n < 0)
        return 0;
    both[n] = '\0';
    const std::size_t first = std::strlen(both);
    // "foo\0Bar\0" has n 8 and first 3, and 4 < 8 picks "Bar". With "foo\0" alone, 4 < 4 fails and
    // the instance name is used instead.
    const char* name = int(first) + 1 < n ? both + first + 1 : both;
    const int length = std::min(int(std::strlen(name)), count - 1);
    std::memcpy(buffer, name, std::size_t(length));
    buffer[length] = '\0';
    return length;
}

}  // namespace capture::x11
