#include "capture/wayland/PortalWindowSystem.h"

#include <stdexcept>

#include "capture/wayland/PipeWireStream.h"
#include "capture/wayland/RestoreTokens.h"

namespace capture::wayland {

struct PortalWindowSystem::Impl {
    PortalWindowOptions options;
    ScreenCastPortal portal;
    RestoreTokens tokens;
    PipeWireStream stream;
    WindowHandle current = 0;  // the picked window; 0: none
    WindowHandle next = kFirstHandle;
    bool reachesPipeWire = false;
    bool waited = false;  // the first capture's wait is over
    bool wholeScreen = false;  // the picked source is a screen
    std::string task;          // what the pick is remembered by
    bool reopened = false;     // a stalled stream has been reopened once since the pick
    std::string failure;       // a capture's failure the user has to act on
    std::string problem;
    std::string note;  // why the last pick gave no window

    explicit Impl(const PortalWindowOptions& o)
        : options(o), portal(o.portal), tokens(o.tokenFile == "default" ? RestoreTokens::defaultPath() : o.tokenFile)
    {
    }

    // The picked window's stream, or a throw that the capture turns into a failure.
    void check(WindowHandle window)
    {
        if (window == 0 || window != current)
            throw std::runtime_error("not the picked window");
        if (!failure.empty())
            throw std::runtime_error(failure);
        if (!reachesPipeWire || stream.ended() || portal.sessionClosed())
            throw std::runtime_error("the window's stream has ended");
        if (stream.stalledAfterResize(options.stallMs) && !reopen()) {
            failure = "the window's stream stopped after its size changed; search again";
            throw std::runtime_error(failure);
        }
    }

    // A stream that stopped after it was renegotiated comes back as a new session from the
    // pick's restore token, once; false when that is not possible.
    bool reopen()
    {
        if (reopened)
            return false;
        reopened = true;
        const std::string token = tokens.find(task);
        if (token.empty())
            return false;
        // The stalled stream goes; until a new one comes, captures fail as for an ended stream.
        stream.stop();
        waited = false;
        PortalPick pick;
        try {
            pick = portal.pickWindow(token, options.reopenWaitMs);
        } catch (const std::runtime_error&) {
            return false;
        }
        if (pick.end != PortalPick::End::Picked)
            return false;
        if (!pick.restoreToken.empty())
            tokens.store(task, pick.restoreToken);
        // A stream that cannot reach PipeWire now is "error3", as at the pick.
        const int fd = portal.openPipeWireRemote(problem);
        reachesPipeWire = fd >= 0 && stream.start(fd, pick.node, problem);
        if (!reachesPipeWire)
            portal.closeSession();
        return reachesPipeWire;
    }
};

PortalWindowSystem::PortalWindowSystem(const PortalWindowOptions& options) : d(std::make_unique<Impl>(options)) {}

PortalWindowSystem::~PortalWindowSystem() = default;

bool PortalWindowSystem::available()
{
    const bool yes = d->portal.available();
    if (!yes)
        d->note = d->portal.offersNothing() ? "the screen-cast portal casts neither windows nor screens" : "";
    return yes;
}

bool PortalWindowSystem::connected() { return d->current != 0 && d->reachesPipeWire; }

int PortalWindowSystem::windowText(WindowHandle, char* buffer, int count)
{
    // The portal tells no titles.
    if (count > 0)
        buffer[0] = '\0';
    return 0;
}

int PortalWindowSystem::className(WindowHandle window, char* buffer, int count)
{
    return windowText(window, buffer, count);
}

WindowRect PortalWindowSystem::windowRect(WindowHandle window)
{
    d->check(window);
    // Only the first capture after a pick may block. The flag is set before the wait, so that a
    // wait that runs out is not repeated by each later capture.
    if (!d->waited) {
        d->waited = true;
        d->stream.waitForPicture(d->options.firstPictureWaitMs);
    }
    int width = 0, height = 0;
    if (!d->stream.pictureSize(width, height))
        throw std::runtime_error("the window's stream has no picture yet");
    return WindowRect{0, 0, width, height};
}

void PortalWindowSystem::render(WindowHandle window, const PixelTarget& target)
{
    // A picture of another size may arrive after windowRect(); copyFrame() then clips it or fills
    // the rest with black.
    d->check(window);
    if (!d->stream.copyPicture(target))
        throw std::runtime_error("the window's stream has no picture");
}

WindowHandle PortalWindowSystem::chooseWindow(std::string_view titlePart)
{
    // A new search lets go of the previous window first.
    release();

    const std::string task(titlePart);
    d->task = task;
    // Without PipeWire no picture can come: the portal is not asked (some wait for PipeWire
    // without an answer), and the capture says "error3" at once.
    if (!PipeWireStream::daemonReachable(d->problem)) {
        d->note = d->problem;
        d->current = d->next++;
        return d->current;
    }
    const PortalPick pick = d->portal.pickWindow(d->tokens.find(task));
    switch (pick.end) {
    case PortalPick::End::Closed:
        d->note = "the window chooser was closed without a choice";
        return 0;
    case PortalPick::End::Abandoned:
        d->note = "the window chooser was given up";
        return 0;
    case PortalPick::End::Picked:
        break;
    }
    if (!pick.restoreToken.empty())
        d->tokens.store(task, pick.restoreToken);

    d->current = d->next++;
    d->wholeScreen = pick.wholeScreen;
    if (pick.wholeScreen)
        d->note = d->portal.screensOnly() ? "the picture is the whole screen: the screen-cast portal casts no single windows"
                                          : "the picture is the whole screen: the screen-cast portal gave a screen";
    const int fd = d->portal.openPipeWireRemote(d->problem);
    d->reachesPipeWire = fd >= 0 && d->stream.start(fd, pick.node, d->problem);
    // A pick whose pictures cannot come keeps nothing open at the compositor.
    if (!d->reachesPipeWire) {
        d->portal.closeSession();
        d->note = d->problem;
    }
    return d->current;
}

void PortalWindowSystem::setEventWait(EventWait* wait) { d->portal.setEventWait(wait); }

std::string PortalWindowSystem::choiceNote() const { return d->note; }

std::string PortalWindowSystem::failureNote() const { return d->failure; }

bool PortalWindowSystem::wholeScreen(WindowHandle window) const { return window != 0 && window == d->current && d->wholeScreen; }

bool PortalWindowSystem::abandoned() const { return d->portal.abandoned(); }

void PortalWindowSystem::release()
{
    d->stream.stop();
    d->portal.closeSession();
    d->current = 0;
    d->reachesPipeWire = false;
    d->waited = false;
    d->wholeScreen = false;
    d->reopened = false;
    d->failure.clear();
    d->problem.clear();
    d->note.clear();
}

const std::string& PortalWindowSystem::streamProblem() const { return d->problem; }

}  // namespace capture::wayland
