#pragma once
// A PipeWire video stream consumer: takes one node's pictures in shared memory and keeps the
// newest. PipeWire runs its own thread; every call here takes that thread's lock.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/WindowSystem.h"

namespace capture::wayland {

class PipeWireStream {
public:
    PipeWireStream();
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects through fd (taken over; -1: the user's own PipeWire daemon) and asks node for its
    // pictures. False, with the reason in error, when PipeWire cannot be reached.
    bool start(int fd, std::uint32_t node, std::string& error);
    // The user's PipeWire daemon takes connections (its socket answers at once); false, with
    // the reason in error, when it does not run.
    static bool daemonReachable(std::string& error);
    void stop();

    // The stream has ended: its source went away, or the connection broke.
    bool ended() const;
    // Waits until a picture has arrived, the stream ended or waitMs passed; true with a picture.
    bool waitForPicture(int waitMs);
    // The stream changed its size after its first picture and no picture has followed for
    // waitMs (KWin 5.27 does this to a window's stream after a maximise).
    bool stalledAfterResize(int waitMs) const;
    // Size of the newest picture; false when there is none.
    bool pictureSize(int& width, int& height) const;
    // Copies the newest picture into target (alpha dropped); false when there is none.
    bool copyPicture(const PixelTarget& target) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace capture::wayland
