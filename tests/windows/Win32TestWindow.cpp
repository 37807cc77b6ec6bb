/*
 * Creates real top-level windows on the calling thread and paints them in known colours.
 * makeWindow() registers the window classes on first use, then creates, shows and paints a window;
 * the class picks the windowProc instance and so the painting. Methods that change a window end by
 * pumping messages, since its messages are handled only when this thread dispatches them. A
 * TestWindow must therefore be used and destroyed on the thread that made it.
 */
#include "Win32TestWindow.h"

#include <stdexcept>

namespace win32test {

namespace {

const wchar_t* const kPatternClass = L"LumatrakTestPattern";
const wchar_t* const kPaintOnlyClass = L"LumatrakTestPaintOnly";
const wchar_t* const kCoverClass = L"LumatrakTestCover";

COLORREF colorOf(Rgb c) { return RGB(c.r, c.g, c.b); }

// The right and bottom edges are exclusive, so neighbouring rectangles can share a coordinate
// without overlapping. The brush is deleted each time, or every paint would leak a GDI object.
void fill(HDC dc, int left, int top, int right, int bottom, Rgb colour)
{
    const RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(colorOf(colour));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// With odd sizes the right and bottom quadrants get the extra pixel: a client area of 201 x 121
// splits at (100, 60), leaving 101 columns and 61 rows there.
void paintPattern(HWND hwnd, HDC dc)
{
    RECT c{};
    GetClientRect(hwnd, &c);
    const int w = c.right, h = c.bottom, mx = w / 2, my = h / 2;
    fill(dc, 0, 0, mx, my, kTopLeft);
    fill(dc, mx, 0, w, my, kTopRight);
    fill(dc, 0, my, mx, h, kBottomLeft);
    fill(dc, mx, my, w, h, kBottomRight);
}

void paintSolid(HWND hwnd, HDC dc, Rgb colour)
{
    RECT c{};
    GetClientRect(hwnd, &c);
    fill(dc, 0, 0, c.right, c.bottom, colour);
}

// Paints in WM_PAINT and, when `prints`, into the device context that WM_PRINTCLIENT hands over.
template <void (*Paint)(HWND, HDC), bool prints>
LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also marks the window as painted; without it Windows would keep sending
        // WM_PAINT and pumpMessages() would not end.
        HDC dc = BeginPaint(hwnd, &ps);
        Paint(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        // Leaves the request to DefWindowProcW, so a paint-only window puts none of its colour
        // into the caller's device context.
        if (!prints)
            break;
        Paint(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        if (prints)
            return 1;  // the paint covers everything
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void paintCover(HWND hwnd, HDC dc) { paintSolid(hwnd, dc, kCover); }
void paintOnly(HWND hwnd, HDC dc) { paintSolid(hwnd, dc, kPaintOnly); }

// A class name can be registered only once per process, so later calls return at once.
void registerClasses()
{
    static bool done = false;
    if (done)
        return;
    struct Class {
        const wchar_t* name;
        WNDPROC proc;
        bool background;
    };
    const Class classes[] = {
        {kPatternClass, &windowProc<&paintPattern, true>, true},
        {kCoverClass, &windowProc<&paintCover, true>, true},
        // No background brush either: what the window does not paint stays as it was.
        {kPaintOnlyClass, &windowProc<&paintOnly, false>, false},
    };
    for (const Class& c : classes) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = c.proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // The stock brush belongs to the system and needs no deleting.
        wc.hbrBackground = c.background ? reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)) : nullptr;
        wc.lpszClassName = c.name;
        if (!RegisterClassExW(&wc))
            throw std::runtime_error("cannot register a test window class");
    }
    done = true;
}

// Returns a window that has already painted itself, or throws. Width and height include any frame.
HWND makeWindow(const wchar_t* className, const std::wstring& title, int x, int y, int width, int height,
                DWORD style)
{
    registerClasses();
    HWND hwnd = CreateWindowExW(0, className, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        throw std::runtime_error("cannot create a test window");
    // Shown and raised without being activated, so the keyboard focus stays where it was.
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Sends WM_PAINT straight to the window procedure instead of waiting for the queue.
    UpdateWindow(hwnd);
    pumpMessages();
    return hwnd;
}

}  // namespace

// Returns as soon as the queue is empty and does not wait for new messages.
void pumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

TestWindow::TestWindow(const std::wstring& title, int x, int y, int width, int height, Kind kind, DWORD style)
    : hwnd_(makeWindow(kind == Kind::Pattern ? kPatternClass : kPaintOnlyClass, title, x, y, width, height, style))
{
}

TestWindow::~TestWindow() { destroy(); }

// Sets the outer size; the zeros for the position are ignored because of SWP_NOMOVE.
void TestWindow::resize(int width, int height)
{
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateWindow(hwnd_);
    pumpMessages();
}

void TestWindow::toFront()
{
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    pumpMessages();
}

// The cover takes the rectangle as it is now and does not follow a later resize. Having no frame,
// it is grey right up to its edges.
void TestWindow::cover()
{
    RECT r{};
    GetWindowRect(hwnd_, &r);
    cover_ = makeWindow(kCoverClass, L"lumatrak test cover", r.left, r.top, r.right - r.left, r.bottom - r.top,
                        WS_POPUP);
}

void TestWindow::minimise()
{
    ShowWindow(hwnd_, SW_MINIMIZE);
    pumpMessages();
}

void TestWindow::restore()
{
    ShowWindow(hwnd_, SW_RESTORE);
    UpdateWindow(hwnd_);
    pumpMessages();
}

// May be called again, as the destructor does after an explicit call. A flag records it because
// hwnd_ has to keep the old handle. The cover has no owner window, so it must be destroyed
// separately.
void TestWindow::destroy()
{
    if (destroyed_)
        return;
    if (cover_)
        DestroyWindow(cover_);
    DestroyWindow(hwnd_);
    destroyed_ = true;
    pumpMessages();
}

// Both points are in screen coordinates: an outer corner at (100, 80) and a client origin at (108,
// 110) give (8, 30). Without a frame the result is (0, 0).
POINT TestWindow::clientOffset() const
{
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    return POINT{origin.x - outer.left, origin.y - outer.top};
}

// A client rectangle starts at (0, 0), so its right and bottom are the width and height.
SIZE TestWindow::clientSize() const
{
    RECT c{};
    GetClientRect(hwnd_, &c);
    return SIZE{c.right, c.bottom};
}

}  // namespace win32test
