#pragma once
// A System V shared-memory segment attached on both sides: ours and the X server's (MIT-SHM).
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace capture::x11 {

class SharedSegment {
public:
    SharedSegment() = default;
    ~SharedSegment() { detach(); }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    // A new segment of `bytes` in place of the one held; false (and none held) when the
    // segment cannot be made or the server cannot attach it (a server on another machine).
    bool attach(xcb_connection_t* c, std::size_t bytes);
    // Detaches both sides; nothing to do for a segment never attached.
    void detach();

    explicit operator bool() const { return address_ != nullptr; }
    xcb_shm_seg_t id() const { return id_; }
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(address_); }
    std::size_t size() const { return size_; }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_shm_seg_t id_ = 0;
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace capture::x11
