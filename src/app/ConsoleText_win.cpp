/*
 * Reads arguments and writes console output as UTF-16, so no character is lost to a code page.
 * writeText() asks for the standard handle anew at each call, so the handles that
 * useParentConsole() puts in place serve the writes after it.
 */
#include "app/ConsoleText.h"

#include <windows.h>
#include <shellapi.h>

namespace app {

QStringList commandLineArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        QStringList arguments;  // the system's copy cannot be read: argv is all there is
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return arguments;
    }
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    // Pointers and strings share one block, so one call frees both; the strings are copied by now.
    LocalFree(wide);
    return arguments;
}

void writeText(std::FILE* to, const QString& text)
{
    HANDLE handle = GetStdHandle(to == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, which leaves those to the UTF-8 way below.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        // A console: its own call takes UTF-16, whatever the console's code page.
        std::fflush(to);
        const wchar_t* data = reinterpret_cast<const wchar_t*>(text.utf16());
        DWORD left = DWORD(text.size());
        // One call may take only part of the text; a failure or a count of 0 ends the loop, or it
        // would never finish.
        while (left > 0) {
            DWORD wrote = 0;
            if (!WriteConsoleW(handle, data, left, &wrote, nullptr) || wrote == 0)
                break;
            data += wrote;
            left -= wrote;
        }
        return;
    }
    std::fputs(text.toUtf8().constData(), to);
    std::fflush(to);
}

void useParentConsole()
{
    if (GetConsoleWindow())
        return;
    const auto unset = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool out = unset(STD_OUTPUT_HANDLE), err = unset(STD_ERROR_HANDLE);
    // A stream that is already redirected keeps its handle.
    if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // cmd does not wait for a window program: its prompt may come before these lines.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    // The handle stays open, since later writes fetch it through GetStdHandle().
    if (out)
        SetStdHandle(STD_OUTPUT_HANDLE, console);
    if (err)
        SetStdHandle(STD_ERROR_HANDLE, console);
}

}  // namespace app
