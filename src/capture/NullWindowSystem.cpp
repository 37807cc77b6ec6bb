/*
 * Stands in where no window system exists: texts come back empty, while asking for a rectangle or
 * a picture throws.
 */
#include "capture/NullWindowSystem.h"

#include <stdexcept>

namespace capture {

int NullWindowSystem::windowText(WindowHandle, char* buffer, int count)
{
    // A count of 0 leaves no room even for the terminator.
    if (count > 0)
        buffer[0] = '\0';
    return 0;
}

int NullWindowSystem::className(WindowHandle window, char* buffer, int count)
{
    return windowText(window, buffer, count);
}

WindowRect NullWindowSystem::windowRect(WindowHandle)
{
    throw std::runtime_error("no window system");
}

void NullWindowSystem::render(WindowHandle, const PixelTarget&)
{
    throw std::runtime_error("no window system");
}

}  // namespace capture
