#pragma once
// What a pager asks of a running window manager (openbox in the tests): shade a client or
// minimise it, and bring it back. Each request is sent from a connection of its own and has
// reached the server when the call returns; the manager acts on it soon after.
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace xwindow {

// Asks the running window manager, as a pager does, to change a client: a client message of
// `type` to the root, with `data`.
inline void askManager(xcb_window_t client, const char* type, std::array<std::uint32_t, 5> data)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("no X connection");
    }
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(type)), type), nullptr);
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = client;
    e.type = a->atom;
    std::free(a);
    for (std::size_t i = 0; i < data.size(); ++i)
        e.data.data32[i] = data[i];
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

inline xcb_atom_t atomNamed(const char* name)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(a);
    xcb_disconnect(c);
    return atom;
}

// Shading and minimising, as a user does them through the manager; and back again.
enum class Passing { Shade, Minimise };

inline void enterPassing(xcb_window_t client, Passing how)
{
    if (how == Passing::Shade)  // _NET_WM_STATE add _NET_WM_STATE_SHADED, from a pager
        askManager(client, "_NET_WM_STATE", {1, atomNamed("_NET_WM_STATE_SHADED"), 0, 2, 0});
    else  // ICCCM: WM_CHANGE_STATE to IconicState
        askManager(client, "WM_CHANGE_STATE", {3, 0, 0, 0, 0});
}

inline void leavePassing(xcb_window_t client, Passing how)
{
    if (how == Passing::Shade)
        askManager(client, "_NET_WM_STATE", {0, atomNamed("_NET_WM_STATE_SHADED"), 0, 2, 0});
    else  // activated by a pager: restored
        askManager(client, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0});
}

}  // namespace xwindow
