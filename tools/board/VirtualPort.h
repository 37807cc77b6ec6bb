#pragma once
// A pseudo-terminal registered as the virtual serial port <runtime>/lumatrak/ports/COMn, the
// place where the program looks before the USB device (rules in ports/PortRules.h, shared with
// the program).
//
// A board holds the lock file ports/.COMn.lock while it runs: a link whose lock is held is a live
// board and is never touched; a link whose lock is free was left by a board that died and is
// replaced.
#include <stdexcept>
#include <string>

namespace board {

class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VirtualPort {
public:
    // Opens the pseudo-terminal (raw, no echo) and registers it as COM<number> under `runtime`.
    // Throws PortError with a message for the user.
    VirtualPort(int number, const std::string& runtime);
    ~VirtualPort();
    VirtualPort(const VirtualPort&) = delete;
    VirtualPort& operator=(const VirtualPort&) = delete;

    int masterFd() const { return master_; }
    const std::string& portName() const { return name_; }
    const std::string& devicePath() const { return slavePath_; }
    const std::string& linkPath() const { return linkPath_; }
    // True when an older board's leftover link was replaced.
    bool replacedStaleLink() const { return replacedStale_; }

    // Removes the link (only while it still points at this terminal) and the lock; idempotent.
    void unregister();

private:
    void openTerminal();
    void registerLink(const std::string& runtime);

    std::string name_;
    std::string slavePath_;
    std::string linkPath_;
    int master_ = -1;
    int portsDir_ = -1;
    int lock_ = -1;
    bool registered_ = false;
    bool replacedStale_ = false;
};

}  // namespace board
