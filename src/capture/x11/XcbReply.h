#pragma once
// xcb replies and checked requests with their errors freed.
#include <xcb/xcb.h>

#include <cstdlib>

namespace capture::x11 {

// One xcb reply together with its error: both are freed with it, and it counts as a success
// only when the reply came and no error did.
template <typename T>
class Reply {
public:
    Reply(T* reply, xcb_generic_error_t* error) : p_(reply), e_(error) {}
    ~Reply()
    {
        std::free(p_);
        std::free(e_);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr && e_ == nullptr; }

private:
    T* p_;
    xcb_generic_error_t* e_;
};

// Waits for the reply to `cookie`: reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, w)).
template <typename T, typename Cookie>
Reply<T> reply(T* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie)
{
    xcb_generic_error_t* e = nullptr;
    T* r = wait(c, cookie, &e);
    return Reply<T>(r, e);
}

// Waits for a checked request and discards its error; true when it succeeded.
inline bool ok(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    const bool succeeded = e == nullptr;
    std::free(e);
    return succeeded;
}

}  // namespace capture::x11
