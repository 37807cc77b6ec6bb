#include "capture/FindWindow.h"

namespace capture {

namespace {
constexpr int kTextBuffer = 255;  // titles and classes are looked at up to 254 bytes

bool contains(const char* text, const std::string& part)
{
    return std::string_view(text).find(part) != std::string_view::npos;
}
}  // namespace

bool MatchWindowProc(WindowHandle window, void* user)
{
    auto& find = *static_cast<TFindWindowStruct*>(user);
    char buffer[kTextBuffer];

    if (find.Windows->windowText(window, buffer, kTextBuffer) <= 0 || !contains(buffer, find.TitlePart))
        return true;
    if (!find.ClassPart.empty()
        && (find.Windows->className(window, buffer, kTextBuffer) <= 0 || !contains(buffer, find.ClassPart)))
        return true;
    find.FoundWindow = window;
    return false;
}

WindowHandle FindTopWindow(WindowSystem& windows, std::string_view titlePart, std::string_view classPart)
{
    TFindWindowStruct find;
    find.TitlePart = titlePart;
    find.ClassPart = classPart;
    find.FoundWindow = 0;
    find.Windows = &windows;
    windows.enumWindows(&MatchWindowProc, &find);
    // The user's pick cannot be checked against a class, so only a title-only search asks.
    if (find.FoundWindow == 0 && classPart.empty())
        find.FoundWindow = windows.chooseWindow(titlePart);
    return find.FoundWindow;
}

}  // namespace capture
