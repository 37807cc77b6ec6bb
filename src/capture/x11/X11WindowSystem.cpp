#include "capture/x11/X11WindowSystem.h"

#include <stdexcept>

#include "capture/x11/X11WindowSystemImpl.h"

// The public entries; the parts they join are in X11TargetPixmap.cpp and X11PictureFetch.cpp.
namespace capture::x11 {

X11WindowSystem::X11WindowSystem(const X11Options& options) : d(std::make_unique<Impl>(options)) {}

X11WindowSystem::~X11WindowSystem() = default;

bool X11WindowSystem::connected() { return d->connected(); }

bool X11WindowSystem::canRender() { return d->connected() && d->x.hasComposite; }

bool X11WindowSystem::usingShm() const { return d->x.shm; }

bool X11WindowSystem::reducedInSharedPixmap() const { return d->raw.shrunk && d->reduction.shared(); }

RenderChange X11WindowSystem::lastChange() const { return d->damage.change(); }

RawPixels X11WindowSystem::lastRaw() const { return d->raw; }

void X11WindowSystem::completeLast()
{
    BandFetcher::Filled& last = d->fetcher.filled(d->fetcher.last());
    if (!last.bits())
        return;
    if (last.narrowed())
        d->completeNarrowed(last);
    else if (d->connected())
        d->fetcher.complete(last);
}

std::int64_t X11WindowSystem::pixelsFetched() const { return d->fetcher.fetched(); }

void X11WindowSystem::enumWindows(EnumProc proc, void* user)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    for (xcb_window_t w : d->tree.topLevelsFrontFirst())
        if (!proc(w, user))
            return;
}

int X11WindowSystem::windowText(WindowHandle window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    buffer[0] = '\0';
    const xcb_window_t w = xidOrNone(window);
    return d->connected() && w != XCB_WINDOW_NONE ? d->tree.title(w, buffer, count) : 0;
}

int X11WindowSystem::className(WindowHandle window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    buffer[0] = '\0';
    const xcb_window_t w = xidOrNone(window);
    return d->connected() && w != XCB_WINDOW_NONE ? d->tree.className(w, buffer, count) : 0;
}

bool X11WindowSystem::windowManagerRunning() { return d->connected() && d->tree.windowManagerRunning(); }

WindowHandle X11WindowSystem::frameOf(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    return d->tree.frameOf(toXid(window));
}

bool X11WindowSystem::passing(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    const xcb_window_t w = toXid(window);
    const xcb_window_t frame = d->cachedFrameOf(w);
    const bool known = frame == d->damage.target() && d->frameKnown(w);
    const WindowRect kept = known ? d->damage.targetRect() : WindowRect{};
    Impl::Passing& last = d->passingKnown;
    if (known && last.client == w && last.frameRect.left == kept.left && last.frameRect.top == kept.top
        && last.frameRect.right == kept.right && last.frameRect.bottom == kept.bottom)
        return last.value;
    last.client = 0;
    const bool value = d->tree.passing(w, frame, known ? &kept : nullptr);
    // Kept only while every change is reported: the target's events are selected.
    if (known)
        last = {w, kept, value};
    return value;
}

WindowRect X11WindowSystem::windowRect(WindowHandle window)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    const xcb_window_t w = toXid(window);
    // The target's rectangle is kept from its configure reports; a window that has gone or
    // moved into another frame is reported too, and then looked up again.
    if (d->frameKnown(w))
        return d->damage.targetRect();
    const auto g = d->tree.geometry(d->tree.frameOf(w));
    if (!g)
        throw std::runtime_error("the window is gone");
    return outerRect(g->x, g->y, g->width, g->height, g->border_width);
}

void X11WindowSystem::render(WindowHandle window, const PixelTarget& target)
{
    if (!d->connected())
        throw std::runtime_error("no connection to the X display");
    if (!d->x.hasComposite)
        throw std::runtime_error("no Composite extension");
    d->render(toXid(window), target);
}

void X11WindowSystem::prepare(WindowHandle window)
{
    if (!d->connected() || !d->x.hasComposite)
        return;
    try {
        const xcb_window_t w = toXid(window);
        const xcb_window_t frame = d->cachedFrameOf(w);
        if (frame != d->damage.target())
            d->redirect(frame);
        d->knowClient(w, frame);
    } catch (const std::runtime_error&) {
        // A window that is already gone fails at its capture, where it is reported.
    }
}

}  // namespace capture::x11
