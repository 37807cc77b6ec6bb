#include "capture/x11/SharedSegment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "capture/x11/XcbReply.h"

namespace capture::x11 {

bool SharedSegment::attach(xcb_connection_t* c, std::size_t bytes)
{
    detach();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const xcb_shm_seg_t s = xcb_generate_id(c);
    const bool attached = ok(c, xcb_shm_attach_checked(c, s, std::uint32_t(id), 0));
    // Marked for removal now: the segment goes once both sides have detached.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(addr);
        return false;
    }
    c_ = c;
    id_ = s;
    address_ = addr;
    size_ = bytes;
    return true;
}

void SharedSegment::detach()
{
    // A connection already broken has nothing attached on the server's side any more.
    if (id_ && xcb_connection_has_error(c_) == 0)
        ok(c_, xcb_shm_detach_checked(c_, id_));
    if (address_)
        shmdt(address_);
    c_ = nullptr;
    id_ = 0;
    address_ = nullptr;
    size_ = 0;
}

}  // namespace capture::x11
