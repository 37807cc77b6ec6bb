#pragma once
// An existing serial device the board serves instead of a pseudo-terminal of its own, such as the
// device side of a USB CDC-ACM gadget (/dev/ttyGS0). Unplugging the cable hangs the device up:
// its descriptor is then dead for good, and the board closes it and opens the device again.
#include "VirtualPort.h"  // PortError

#include <string>

namespace board {

class DevicePort {
public:
    // Opens the device (raw, no echo, non-blocking). Throws PortError with a message for the user.
    explicit DevicePort(std::string path);
    ~DevicePort();
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the hung-up descriptor (if still open) and tries to open the device again; returns
    // the new descriptor, or -1 while the device cannot be opened (errorText() says why).
    int reopen();
    const std::string& errorText() const { return error_; }

private:
    int openDevice();

    std::string path_;
    std::string error_;
    int fd_ = -1;
};

}  // namespace board
