#include "capture/NullWindowSystem.h"

namespace capture {

// Placeholder until the X11 backend lands.
std::unique_ptr<WindowSystem> createWindowSystem()
{
    return std::make_unique<NullWindowSystem>();
}

}  // namespace capture
