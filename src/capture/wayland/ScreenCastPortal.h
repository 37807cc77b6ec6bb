#pragma once
// The desktop portal's ScreenCast interface on the session bus (plain libdbus): one session,
// one window picked by the user in the portal's own dialog, streamed over PipeWire. Every call
// waits for its answer through the EventWait, so the caller's events go on meanwhile.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/EventWait.h"

namespace capture::wayland {

struct PortalOptions {
    int replyWaitMs = 20000;     // bound of a portal answer that needs no user (activation included)
    int chooserWaitMs = 300000;  // bound of the user's pick in the dialog
};

// The portal's source types (AvailableSourceTypes, a stream's source_type).
inline constexpr std::uint32_t kSourceMonitor = 1;
inline constexpr std::uint32_t kSourceWindow = 2;

struct PortalPick {
    enum class End {
        Picked,     // node and restoreToken tell the window
        Closed,     // the user closed the dialog without a pick
        Abandoned,  // the caller gave the wait up (a stop, the program closing)
    };
    End end = End::Closed;
    std::uint32_t node = 0;    // the PipeWire node that streams the window
    std::string restoreToken;  // empty: the portal gave none
    // What the stream shows: a window, or a whole screen (a monitor, or a virtual one). A portal
    // may answer a window request with a monitor.
    bool wholeScreen = false;
};

class ScreenCastPortal {
public:
    explicit ScreenCastPortal(const PortalOptions& options = {});
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Where the calls wait; nullptr: they block on the bus.
    void setEventWait(EventWait* wait);

    // The session bus answers and its portal can cast single windows or whole screens (monitors).
    // Asked until the answer is yes.
    bool available();
    // What the last available() found: the portal answered and casts neither.
    bool offersNothing() const;
    // The portal casts whole screens but no single windows: pickWindow() asks for a monitor.
    bool screensOnly() const;
    // The last available() or pickWindow() ended because its wait was given up.
    bool abandoned() const;

    // Opens a new session (closing the previous) and asks for one window (a monitor where the
    // portal casts no windows); with a token the portal honours, it gives the same source
    // without its dialog. Only a pick leaves the
    // session open. Throws std::runtime_error when the portal fails or does not answer in time.
    // chooserWaitMs >= 0 bounds a dialog's wait instead of PortalOptions::chooserWaitMs.
    PortalPick pickWindow(const std::string& restoreToken, int chooserWaitMs = -1);

    // A connection to PipeWire for the session's streams (the caller owns the descriptor);
    // -1 with the reason in error.
    int openPipeWireRemote(std::string& error);

    // The compositor has ended the session (for example the user stopped sharing).
    bool sessionClosed();
    void closeSession();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace capture::wayland
