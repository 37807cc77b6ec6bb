#include "capture/FindWindow.h"

#include "capture/TitleText.h"

namespace capture {

namespace {
// Titles and classes are looked at up to 254 characters; in UTF-8 one takes up to 4 bytes.
constexpr std::size_t kTextCharacters = 254;
constexpr int kTextBuffer = int(kTextCharacters) * 4 + 1;

bool contains(const char* text, const std::string& part)
{
    const std::string_view all(text);
    return all.substr(0, utf8PrefixBytes(all, kTextCharacters)).find(part) != std::string_view::npos;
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
