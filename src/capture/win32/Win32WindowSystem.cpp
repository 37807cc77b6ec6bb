#include "capture/win32/Win32WindowSystem.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace capture::win32 {

namespace {

// Renders with DirectComposition content too (Windows 8.1 on); older systems refuse it.
constexpr UINT kRenderFullContent = 2;

using PrintWindowFn = BOOL(WINAPI*)(HWND, HDC, UINT);

HWND toHwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
WindowHandle toHandle(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)); }

// The first `units` UTF-16 units of `text` as UTF-8 in buffer (count bytes with the zero), cut
// at a whole character; returns the bytes written.
int toUtf8(const wchar_t* text, int units, char* buffer, int count)
{
    // A pair cut in two by the length limit: its first half alone is no character.
    if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    char wide[4 * 256];
    int n = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, text, units, wide, int(sizeof wide), nullptr, nullptr) : 0;
    if (n <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (n > count - 1) {
        n = count - 1;
        // Back to the start of the character that does not fit whole.
        while (n > 0 && (static_cast<unsigned char>(wide[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buffer, wide, std::size_t(n));
    buffer[n] = '\0';
    return n;
}

// A title or class name through `read` (GetWindowTextW, GetClassNameW), as UTF-8.
int readText(int(WINAPI* read)(HWND, LPWSTR, int), HWND window, char* buffer, int count)
{
    if (count <= 0)
        return 0;
    wchar_t text[256];
    return toUtf8(text, read(window, text, std::min(count, 256)), buffer, count);
}

struct Visit {
    EnumProc proc = nullptr;
    void* user = nullptr;
    bool stopped = false;
    std::exception_ptr error;
};

// No exception may pass through the system's frames: it is kept and thrown again afterwards.
BOOL CALLBACK visitWindow(HWND window, LPARAM param)
{
    auto& visit = *reinterpret_cast<Visit*>(param);
    try {
        if (visit.proc(toHandle(window), visit.user))
            return TRUE;
    } catch (...) {
        visit.error = std::current_exception();
    }
    visit.stopped = true;
    return FALSE;
}

// SelectObject fails with nullptr or, for regions, HGDI_ERROR.
bool succeeded(HGDIOBJ replaced)
{
    return replaced != nullptr && replaced != HGDI_ERROR;
}

}  // namespace

struct Win32WindowSystem::Impl {
    Win32Options options;
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ original = nullptr;  // the device context's own bitmap, selected back before deleting
    std::uint8_t* bits = nullptr;
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;

    ~Impl()
    {
        dropDib();
        if (dc)
            DeleteDC(dc);
    }

    HMODULE module() const { return GetModuleHandleW(options.module); }

    PrintWindowFn printWindow() const
    {
        HMODULE m = module();
        if (!m)
            return nullptr;
        // Through void (*)(), which any function type may be converted to without a warning.
        return reinterpret_cast<PrintWindowFn>(reinterpret_cast<void (*)()>(GetProcAddress(m, options.printEntry)));
    }

    HGDIOBJ select(HGDIOBJ object) const
    {
        if (options.selectObject)
            return static_cast<HGDIOBJ>(options.selectObject(dc, object));
        return SelectObject(dc, object);
    }

    void dropDib()
    {
        if (dib) {
            // The DIB is deleted even when the context refuses its own bitmap back: a context
            // that still holds a deleted bitmap is dropped with it.
            if (!succeeded(select(original))) {
                DeleteDC(dc);
                dc = nullptr;
            }
            DeleteObject(dib);
        }
        dib = nullptr;
        bits = nullptr;
        width = height = 0;
    }

    // A DIB section of w x h selected into the device context; the same one while the size stays.
    void ensureDib(int w, int h)
    {
        if (dib && w == width && h == height)
            return;
        dropDib();
        if (!dc) {
            dc = CreateCompatibleDC(nullptr);
            if (!dc)
                throw std::runtime_error("no device context for the window's picture");
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down: row 0 first in memory
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        void* memory = nullptr;
        HBITMAP made = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
        if (!made || !memory) {
            if (made)
                DeleteObject(made);
            throw std::bad_alloc();
        }
        const HGDIOBJ replaced = select(made);
        if (!succeeded(replaced)) {
            // Drawing would go nowhere and the picture would come out black.
            DeleteObject(made);
            throw std::runtime_error("the picture's bitmap cannot be selected");
        }
        original = replaced;
        dib = made;
        bits = static_cast<std::uint8_t*>(memory);
        width = w;
        height = h;
        stride = (std::ptrdiff_t(w) * 3 + 3) / 4 * 4;  // rows of a DIB end on a 4-byte boundary
    }
};

Win32WindowSystem::Win32WindowSystem(const Win32Options& options) : d(std::make_unique<Impl>())
{
    d->options = options;
}

Win32WindowSystem::~Win32WindowSystem() = default;

bool Win32WindowSystem::connected() { return d->module() != nullptr; }

bool Win32WindowSystem::canRender() { return d->printWindow() != nullptr; }

void Win32WindowSystem::enumWindows(EnumProc proc, void* user)
{
    Visit visit;
    visit.proc = proc;
    visit.user = user;
    const BOOL done = EnumWindows(&visitWindow, reinterpret_cast<LPARAM>(&visit));
    if (visit.error)
        std::rethrow_exception(visit.error);
    // EnumWindows also returns FALSE when the callback stopped it.
    if (!done && !visit.stopped)
        throw std::runtime_error("cannot list the windows");
}

int Win32WindowSystem::windowText(WindowHandle window, char* buffer, int count)
{
    return readText(&GetWindowTextW, toHwnd(window), buffer, count);
}

int Win32WindowSystem::className(WindowHandle window, char* buffer, int count)
{
    return readText(&GetClassNameW, toHwnd(window), buffer, count);
}

WindowRect Win32WindowSystem::windowRect(WindowHandle window)
{
    RECT r{};
    if (!GetWindowRect(toHwnd(window), &r))
        throw std::runtime_error("the window is gone");
    return WindowRect{int(r.left), int(r.top), int(r.right), int(r.bottom)};
}

void Win32WindowSystem::render(WindowHandle window, const PixelTarget& target)
{
    const HWND hwnd = toHwnd(window);
    if (!IsWindow(hwnd))
        throw std::runtime_error("the window is gone");
    if (IsIconic(hwnd))
        throw std::runtime_error("a minimised window has no picture");
    const PrintWindowFn print = d->printWindow();
    if (!print)
        throw std::runtime_error("the system cannot print windows");
    if (target.width <= 0 || target.height <= 0)
        throw std::invalid_argument("empty picture");

    d->ensureDib(target.width, target.height);
    std::memset(d->bits, 0, std::size_t(d->stride) * std::size_t(d->height));
    if (!print(hwnd, d->dc, kRenderFullContent) && !print(hwnd, d->dc, 0))
        throw std::runtime_error("the window cannot be printed");
    // GDI may still hold drawing back; the bits are read directly, and only when all of it was done.
    if (!GdiFlush())
        throw std::runtime_error("the window's picture was not drawn");
    const std::size_t row = std::size_t(target.width) * 3;
    for (int y = 0; y < target.height; ++y)
        std::memcpy(target.bits + std::ptrdiff_t(y) * target.stride, d->bits + std::ptrdiff_t(y) * d->stride, row);
}

}  // namespace capture::win32
