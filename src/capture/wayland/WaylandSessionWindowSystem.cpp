#include "capture/wayland/WaylandSessionWindowSystem.h"

#include <stdexcept>

#include "capture/NullWindowSystem.h"

namespace capture::wayland {

WaylandSessionWindowSystem::WaylandSessionWindowSystem(std::unique_ptr<WindowSystem> x11,
                                                       std::unique_ptr<PortalWindowSystem> portal)
    : x11_(x11 ? std::move(x11) : std::make_unique<NullWindowSystem>()), portal_(std::move(portal))
{
}

bool WaylandSessionWindowSystem::hasX11() const { return x11_->connected(); }

WindowSystem& WaylandSessionWindowSystem::of(WindowHandle window)
{
    if (PortalWindowSystem::owns(window))
        return *portal_;
    return *x11_;
}

bool WaylandSessionWindowSystem::connected() { return of(target_).connected(); }

bool WaylandSessionWindowSystem::canRender() { return of(target_).canRender(); }

void WaylandSessionWindowSystem::enumWindows(EnumProc proc, void* user)
{
    if (hasX11())
        x11_->enumWindows(proc, user);
}

int WaylandSessionWindowSystem::windowText(WindowHandle window, char* buffer, int count)
{
    return of(window).windowText(window, buffer, count);
}

int WaylandSessionWindowSystem::className(WindowHandle window, char* buffer, int count)
{
    return of(window).className(window, buffer, count);
}

WindowRect WaylandSessionWindowSystem::windowRect(WindowHandle window) { return of(window).windowRect(window); }

void WaylandSessionWindowSystem::render(WindowHandle window, const PixelTarget& target)
{
    // Cleared before drawing: if render() throws, lastChange() and lastRaw() give empty values and
    // completeLast() does nothing, instead of reaching the system of an earlier picture.
    rendered_ = nullptr;
    WindowSystem& system = of(window);
    system.render(window, target);
    rendered_ = &system;
}

RenderChange WaylandSessionWindowSystem::lastChange() const
{
    return rendered_ ? rendered_->lastChange() : RenderChange{};
}

void WaylandSessionWindowSystem::completeLast()
{
    if (rendered_)
        rendered_->completeLast();
}

RawPixels WaylandSessionWindowSystem::lastRaw() const
{
    return rendered_ ? rendered_->lastRaw() : RawPixels{};
}

void WaylandSessionWindowSystem::prepare(WindowHandle window)
{
    target_ = window;
    if (!PortalWindowSystem::owns(window))
        portal_->release();  // an XWayland window won: the earlier pick's stream is not needed
    of(window).prepare(window);
}

WindowHandle WaylandSessionWindowSystem::chooseWindow(std::string_view titlePart)
{
    target_ = 0;
    // A wait given up is told as such by the portal's own search.
    if (portal_->available() || portal_->abandoned())
        return portal_->chooseWindow(titlePart);
    if (!hasX11()) {
        const std::string note = portal_->choiceNote();
        throw std::runtime_error(note.empty() ? "neither an X display nor a screen-cast portal" : note);
    }
    return 0;
}

std::string WaylandSessionWindowSystem::failureNote() const
{
    return PortalWindowSystem::owns(target_) ? portal_->failureNote() : std::string();
}

bool WaylandSessionWindowSystem::wholeScreen(WindowHandle window) const
{
    return PortalWindowSystem::owns(window) && portal_->wholeScreen(window);
}

void WaylandSessionWindowSystem::setEventWait(EventWait* wait) { portal_->setEventWait(wait); }

std::string WaylandSessionWindowSystem::choiceNote() const { return portal_->choiceNote(); }

}  // namespace capture::wayland
