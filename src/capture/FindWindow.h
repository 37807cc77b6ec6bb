#pragma once
// Finding a top-level window by a part of its title (and optionally of its class).
#include <string>
#include <string_view>

#include "capture/WindowSystem.h"

namespace capture {

// One search through the window enumeration; lives on FindTopWindow's stack.
struct TFindWindowStruct {
    std::string TitlePart;            // must occur in the title
    std::string ClassPart;            // must occur in the class name; empty: any class
    WindowHandle FoundWindow = 0;     // the first match; 0 until then
    WindowSystem* Windows = nullptr;  // where the titles and classes are read
};

// The first window in the system's order (front first) whose title contains titlePart and,
// unless classPart is empty, whose class contains classPart; 0 when none does. Matching is
// byte for byte (UTF-8) and case-sensitive, on the first 254 characters of a title. When none matches and
// classPart is empty, the window system's chooser may give the window instead. Throws what the
// enumeration or the chooser throws.
WindowHandle FindTopWindow(WindowSystem& windows, std::string_view titlePart, std::string_view classPart);

// The enumeration callback: user is a TFindWindowStruct*. Returns false at the first match.
bool MatchWindowProc(WindowHandle window, void* user);

}  // namespace capture
