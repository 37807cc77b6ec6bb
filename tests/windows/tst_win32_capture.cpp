// Window search and capture on real Win32 windows of this process (under Wine or Windows).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "Win32TestWindow.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/CaptureWindow.h"
#include "capture/FindWindow.h"
#include "capture/win32/Win32WindowSystem.h"

using capture::WindowHandle;
using capture::win32::Win32Options;
using capture::win32::Win32WindowSystem;
using win32test::Kind;
using win32test::Rgb;
using win32test::TestWindow;

namespace {

// Titles unique to this process, so windows of anything else on the desktop never match.
std::string title(const std::string& what)
{
    // A shorter `what` is a prefix of a longer one, so title("twin") is part of both "twin back"
    // and "twin front" and can search for either.
    return "lumatrak capture probe " + std::to_string(GetCurrentProcessId()) + " " + what;
}

std::wstring wide(const std::string& utf8)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is enough room: "é"
    // takes 2 bytes and gives 1 unit. The resize below drops the units that were not filled.
    std::wstring out(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), int(out.size()));
    out.resize(std::size_t(n));
    return out;
}

// Each row has 5 bytes of padding, so a 40 pixel wide picture has a stride of 125 bytes, which is
// no multiple of 4. A renderer that assumes tight or 4-byte aligned rows shows up as a skewed
// pattern.
struct Picture {
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;
    std::vector<std::uint8_t> bytes;

    Picture(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), stride(std::ptrdiff_t(w) * 3 + 5), bytes(std::size_t(stride) * std::size_t(h), fill)
    {
    }
    // The target points into `bytes`, so it is good only until the picture is assigned anew or
    // destroyed.
    capture::PixelTarget target() { return {bytes.data(), width, height, stride}; }
    Rgb at(int x, int y) const
    {
        // Pixels lie blue first, so red is the third byte. In a 40 pixel wide picture, pixel (2,
        // 1) starts at 125 + 6 = 131 and its red is byte 133. The coordinates are not checked
        // against the size.
        const std::uint8_t* p = bytes.data() + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * 3;
        return Rgb{p[2], p[1], p[0]};
    }
};

Picture render(capture::WindowSystem& system, WindowHandle window)
{
    // The picture takes the window's outer size and starts as 0x55, so a pixel that the rendering
    // leaves alone is told from one it made black.
    const capture::WindowRect r = system.windowRect(window);
    Picture picture(r.right - r.left, r.bottom - r.top, 0x55);
    system.render(window, picture.target());
    return picture;
}

std::string describe(Rgb c)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "(" + std::string at -O3.
    std::string text(1, '(');
    text += std::to_string(c.r);
    text += ", ";
    text += std::to_string(c.g);
    text += ", ";
    text += std::to_string(c.b);
    text += ')';
    return text;
}

// The pattern at the centre of each quadrant and just inside each corner of the client area,
// which starts at `offset` in the picture.
bool showsPattern(const Picture& picture, int width, int height, POINT offset = {0, 0})
{
    // For a width of 120 the columns are 1, 30, 90 and 118. The outer ones catch a picture shifted
    // by a few pixels, the inner ones a picture with quadrants swapped.
    const int xs[] = {1, width / 4, 3 * width / 4, width - 2};
    const int ys[] = {1, height / 4, 3 * height / 4, height - 2};
    for (int y : ys)
        for (int x : xs) {
            // The offset moves only the place read in the picture; the expected colour is asked
            // for in client coordinates, and so is the message below.
            const Rgb seen = picture.at(offset.x + x, offset.y + y);
            if (!(seen == win32test::patternAt(x, y, width, height))) {
                MESSAGE("pixel (" << x << ", " << y << ") is " << describe(seen));
                return false;
            }
        }
    return true;
}

bool runningOnWine()
{
    // Wine's ntdll exports wine_get_version and the one of Windows does not, so finding the name
    // is enough and it need not be called.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The program's capture bitmap as a vector, resized only when asked.
struct VectorBitmap final : capture::CaptureBitmap {
    Picture picture{0, 0};

    capture::PixelTarget current() override
    {
        // Before the first resize there is no picture, and an empty target says so instead of a
        // pointer to no bytes.
        if (picture.bytes.empty())
            return {};
        return picture.target();
    }
    capture::PixelTarget resize(int w, int h) override
    {
        // The old picture is replaced, not scaled or copied. A test that compares the bytes
        // afterwards therefore also notices a resize that was not followed by a rendering.
        picture = Picture(w, h, 0x55);
        return picture.target();
    }
};

// What each call of the print entries below was asked for.
std::vector<UINT> printCalls;

}  // namespace

// Print entries of this program, found by Win32Options{nullptr, name}: one as a system that
// refuses the full-content flag, one that always fails.
extern "C" __declspec(dllexport) BOOL WINAPI lumatrakRefusingPrintWindow(HWND hwnd, HDC dc, UINT flags)
{
    // Recorded before the answer is decided, so refused calls count too and the tests can check
    // the order of the attempts.
    printCalls.push_back(flags);
    return (flags & 2) ? FALSE : PrintWindow(hwnd, dc, flags);
}

extern "C" __declspec(dllexport) BOOL WINAPI lumatrakFailingPrintWindow(HWND, HDC, UINT flags)
{
    printCalls.push_back(flags);
    return FALSE;
}

// Passes the call on unchanged, so the picture is real while the flags are seen. extern "C" keeps
// the name free of C++ mangling and dllexport puts it in the program's export table, where a
// lookup by name finds it.
extern "C" __declspec(dllexport) BOOL WINAPI lumatrakRecordingPrintWindow(HWND hwnd, HDC dc, UINT flags)
{
    printCalls.push_back(flags);
    return PrintWindow(hwnd, dc, flags);
}

TEST_CASE("the loader chooses the Win32 window system")
{
    // The factory gives the general interface, so only a cast at run time tells which
    // implementation is behind it.
    const auto system = capture::createWindowSystem();
    CHECK(dynamic_cast<Win32WindowSystem*>(system.get()) != nullptr);
    CHECK(system->connected());
    CHECK(system->canRender());
}

TEST_CASE("a module or print entry that is missing")
{
    TestWindow w(wide(title("missing")), 10, 10, 40, 30);
    Picture picture(40, 30, 0x55);
    // doctest runs the test case from the top for each subcase, so each gets a fresh window and
    // picture. The comparison after the subcases then covers both: a rendering that throws must
    // not have written a byte.
    const std::vector<std::uint8_t> before = picture.bytes;

    SUBCASE("module not loaded: not connected (error3)")
    {
        Win32WindowSystem system(Win32Options{L"lumatrak-not-loaded.dll", "PrintWindow"});
        CHECK_FALSE(system.connected());
        CHECK_FALSE(system.canRender());
        CHECK_THROWS_AS(system.render(w.handle(), picture.target()), std::runtime_error);
    }
    SUBCASE("entry missing: cannot render (error4)")
    {
        // Here the module is there and only the name is not, so connected() and canRender()
        // differ; with the module missing both are false.
        Win32WindowSystem system(Win32Options{L"user32.dll", "lumatrakNoSuchPrintWindow"});
        CHECK(system.connected());
        CHECK_FALSE(system.canRender());
        CHECK_THROWS_AS(system.render(w.handle(), picture.target()), std::runtime_error);
    }
    CHECK(picture.bytes == before);
}

TEST_CASE("a window is found by a part of its title")
{
    Win32WindowSystem system;
    TestWindow w(wide(title("find Größe Ελλάδα")), 10, 10, 60, 40);

    CHECK(capture::FindTopWindow(system, title("find"), {}) == w.handle());
    // Titles come as UTF-8, so a part in any script matches as on X11.
    CHECK(capture::FindTopWindow(system, "Größe Ελλάδα", {}) == w.handle());
    // Case-sensitive.
    CHECK(capture::FindTopWindow(system, title("FIND"), {}) == WindowHandle(0));
    // The class name narrows the search on top of the title: the same title with another class
    // finds nothing, while {} leaves the class out of it.
    CHECK(capture::FindTopWindow(system, title("find"), "LumatrakTestPattern") == w.handle());
    CHECK(capture::FindTopWindow(system, title("find"), "OtherClass") == WindowHandle(0));

    char buffer[255];
    const std::string expected = title("find Größe Ελλάδα");
    // The length counts UTF-8 bytes without the terminator, not characters: "Größe" has 5
    // characters and counts 7.
    CHECK(system.windowText(w.handle(), buffer, 255) == int(expected.size()));
    CHECK(std::string(buffer) == expected);
    CHECK(system.className(w.handle(), buffer, 255) == int(std::strlen("LumatrakTestPattern")));
    CHECK(std::string(buffer) == "LumatrakTestPattern");
}

TEST_CASE("of two matching windows the front one is found first")
{
    Win32WindowSystem system;
    // A new window opens in front of the earlier ones, so the order of these two lines sets the
    // stacking. toFront() then turns it round, which shows that the search follows the stacking
    // and not the age of the windows.
    TestWindow back(wide(title("twin back")), 10, 10, 50, 50);
    TestWindow front(wide(title("twin front")), 30, 30, 50, 50);
    CHECK(capture::FindTopWindow(system, title("twin"), {}) == front.handle());
    back.toFront();
    CHECK(capture::FindTopWindow(system, title("twin"), {}) == back.handle());
}

TEST_CASE("titles are looked at up to 254 bytes")
{
    Win32WindowSystem system;
    char buffer[255];

    SUBCASE("one byte per character")
    {
        std::string text = title("long ");
        // The dots fill the title up to byte 250, and the eight letters bring it to 258, four more
        // than are looked at.
        text += std::string(254 - text.size() - 4, '.') + "ABCDEFGH";  // "ABCD" are bytes 251..254
        TestWindow w(wide(text), 10, 10, 40, 20);
        // 254 bytes and the terminator fill the buffer of 255 exactly.
        CHECK(system.windowText(w.handle(), buffer, 255) == 254);
        CHECK(capture::FindTopWindow(system, "...ABCD", {}) == w.handle());
        // "E" is byte 255 of the title, the first one that the search no longer sees.
        CHECK(capture::FindTopWindow(system, "...ABCDE", {}) == WindowHandle(0));
        // A smaller buffer cuts the text to fit.
        CHECK(system.windowText(w.handle(), buffer, 10) == 9);
        CHECK(std::string(buffer) == text.substr(0, 9));
    }
    SUBCASE("two bytes per character: cut at a whole character")
    {
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += "é";
        TestWindow w(wide(text), 10, 10, 40, 20);
        // The title has 400 bytes. 254 is even, so this cut falls between characters by itself;
        // the smaller buffer below is the one that tests the rule.
        CHECK(system.windowText(w.handle(), buffer, 255) == 254);
        CHECK(std::string(buffer) == text.substr(0, 254));
        // A buffer of 10 has room for 9 bytes, but the ninth would be the first half of an "é", so
        // the text ends after 8.
        CHECK(system.windowText(w.handle(), buffer, 10) == 8);
        CHECK(std::string(buffer) == text.substr(0, 8));
    }
}

TEST_CASE("the rectangle is the outer one, frame included")
{
    Win32WindowSystem system;
    SUBCASE("a window without frame")
    {
        TestWindow w(wide(title("rect popup")), 40, 30, 120, 70);
        const capture::WindowRect r = system.windowRect(w.handle());
        // Right and bottom lie just outside the window: 40 + 120 = 160 and 30 + 70 = 100, so the
        // differences give the size without adding one.
        CHECK(r.left == 40);
        CHECK(r.top == 30);
        CHECK(r.right == 160);
        CHECK(r.bottom == 100);
        CHECK(showsPattern(render(system, w.handle()), 120, 70));
    }
    SUBCASE("a window with caption and border")
    {
        TestWindow w(wide(title("rect framed")), 50, 60, 220, 160, Kind::Pattern, WS_OVERLAPPEDWINDOW);
        const capture::WindowRect r = system.windowRect(w.handle());
        CHECK(r.right - r.left == 220);
        CHECK(r.bottom - r.top == 160);
        const SIZE client = w.clientSize();
        // Without a client area smaller than the window there would be no frame, and this subcase
        // would test nothing that the one above does not.
        REQUIRE(client.cx < 220);
        REQUIRE(client.cy < 160);
        const Picture picture = render(system, w.handle());
        // Windows draws the frame and the client area at its place inside it; Wine's window
        // printing draws only the client area, at the picture's corner.
        const POINT offset = runningOnWine() ? POINT{0, 0} : w.clientOffset();
        CHECK(showsPattern(picture, int(client.cx), int(client.cy), offset));
    }
}

TEST_CASE("a covered window renders its own picture")
{
    Win32WindowSystem system;
    TestWindow w(wide(title("covered")), 200, 100, 160, 90);
    w.cover();
    CHECK(capture::FindTopWindow(system, title("covered"), {}) == w.handle());
    CHECK(showsPattern(render(system, w.handle()), 160, 90));
}

TEST_CASE("a resized window renders at its new size")
{
    // One system serves all the sizes, so a drawing surface it keeps from one call to the next has
    // to follow them. 260 x 90 grows both ways, then 64 x 200 gets narrower but taller, which
    // catches a surface that is renewed for one dimension only.
    Win32WindowSystem system;
    TestWindow w(wide(title("resize")), 10, 10, 100, 60);
    CHECK(showsPattern(render(system, w.handle()), 100, 60));
    w.resize(260, 90);
    CHECK(showsPattern(render(system, w.handle()), 260, 90));
    w.resize(64, 200);
    CHECK(showsPattern(render(system, w.handle()), 64, 200));
    // Back to a size used before, and the same size twice.
    w.resize(100, 60);
    CHECK(showsPattern(render(system, w.handle()), 100, 60));
    CHECK(showsPattern(render(system, w.handle()), 100, 60));
}

TEST_CASE("a window that paints only in WM_PAINT never shows an earlier picture")
{
    Win32WindowSystem system;
    TestWindow pattern(wide(title("before paint-only")), 10, 10, 120, 80);
    // Leaves the pattern as the last thing this system drew. If this failed, there would be no
    // earlier picture that could show through below.
    REQUIRE(showsPattern(render(system, pattern.handle()), 120, 80));

    // Same size, so the same drawing surface is used again.
    TestWindow paintOnly(wide(title("paint-only")), 10, 10, 120, 80, Kind::PaintOnly);
    const Picture picture = render(system, paintOnly.handle());
    // Full-content rendering (Windows) shows what it painted; printing it (Wine) gets nothing
    // from the window, which must come out black rather than as the pattern before.
    const Rgb first = picture.at(0, 0);
    CHECK((first == win32test::kPaintOnly || first == Rgb{0, 0, 0}));
    // Counts the pixels that differ from the first one. With the check above, all 9600 must be the
    // same colour, so a pattern left over in just a part of the picture is found too.
    int others = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            others += !(picture.at(x, y) == first);
    CHECK(others == 0);
}

TEST_CASE("the full content is asked for first, the plain form where the system refuses it")
{
    TestWindow w(wide(title("flags")), 10, 10, 70, 50);
    Picture picture(70, 50, 0x55);
    // The record is shared by the whole program and has to be emptied before each run, or a
    // subcase would also see the calls of the one before.
    printCalls.clear();

    SUBCASE("accepted")
    {
        Win32WindowSystem system(Win32Options{nullptr, "lumatrakRecordingPrintWindow"});
        REQUIRE(system.canRender());
        system.render(w.handle(), picture.target());
        CHECK(printCalls == std::vector<UINT>{2});
        CHECK(showsPattern(picture, 70, 50));
    }
    SUBCASE("refused")
    {
        Win32WindowSystem system(Win32Options{nullptr, "lumatrakRefusingPrintWindow"});
        system.render(w.handle(), picture.target());
        // The call with flag 2 gets FALSE from the entry, and the second one with 0 reaches the
        // real PrintWindow. The order counts: a plain call first would never ask for the full
        // content.
        CHECK(printCalls == std::vector<UINT>{2, 0});
        CHECK(showsPattern(picture, 70, 50));
    }
    SUBCASE("failing: reported, and the picture stays as it was")
    {
        Win32WindowSystem system(Win32Options{nullptr, "lumatrakFailingPrintWindow"});
        const std::vector<std::uint8_t> before = picture.bytes;
        // Only after both forms have failed is the error thrown. The unchanged 0x55 bytes show
        // that the target is written after a successful print and not before.
        CHECK_THROWS_AS(system.render(w.handle(), picture.target()), std::runtime_error);
        CHECK(printCalls == std::vector<UINT>{2, 0});
        CHECK(picture.bytes == before);
    }
}

TEST_CASE("an exception of the enumeration callback stops the enumeration and comes through")
{
    Win32WindowSystem system;
    TestWindow w(wide(title("enum")), 10, 10, 20, 20);
    int visits = 0;
    auto throwing = [](WindowHandle, void* user) -> bool {
        // Counted before the throw, so a second visit would show in `visits` even if the exception
        // still reached the caller.
        ++*static_cast<int*>(user);
        throw std::logic_error("stop here");
    };
    CHECK_THROWS_AS(system.enumWindows(throwing, &visits), std::logic_error);
    CHECK(visits == 1);

    int all = 0;
    // The count is above 0 after each step, so this callback always asks for the next window. It
    // also shows that the same system still enumerates after the exception; the test's own window
    // makes at least one.
    system.enumWindows([](WindowHandle, void* user) { return ++*static_cast<int*>(user) > 0; }, &all);
    CHECK(all >= 1);
}

TEST_CASE("captures of real windows give the status words of the window")
{
    Win32WindowSystem system;
    VectorBitmap bitmap;
    TestWindow w(wide(title("outcome")), 30, 20, 90, 60);
    const WindowHandle found = capture::FindTopWindow(system, title("outcome"), {});
    REQUIRE(found == w.handle());

    capture::CaptureOutcome outcome = capture::captureWindow(system, found, bitmap);
    REQUIRE(outcome.status == capture::CaptureStatus::Rendered);
    CHECK(outcome.width == 90);
    CHECK(outcome.height == 60);
    CHECK(showsPattern(bitmap.picture, 90, 60));
    // The good picture that the failing captures in the subcases must leave in place.
    const std::vector<std::uint8_t> before = bitmap.picture.bytes;

    SUBCASE("minimised: still found, error2 with the small size the system keeps for it")
    {
        w.minimise();
        REQUIRE(IsIconic(w.hwnd()));
        CHECK(capture::FindTopWindow(system, title("outcome"), {}) == found);
        // Rendering fails before it touches the picture.
        Picture picture(90, 60, 0x55);
        // Compared on a separate picture, because captureWindow below may resize the bitmap and
        // would hide whether render() itself wrote anything.
        const std::vector<std::uint8_t> untouched = picture.bytes;
        CHECK_THROWS_AS(system.render(found, picture.target()), std::runtime_error);
        CHECK(picture.bytes == untouched);

        outcome = capture::captureWindow(system, found, bitmap);
        CHECK(std::string(capture::statusWord(outcome.status)) == "error2");
        // The size of a minimised window's caption: 160 x 24 under Wine 8, 160 x 28 on Windows
        // 10 and 11 at 100 %.
        CHECK(outcome.sizeKnown);
        // Asked from the system instead of written as numbers, since they vary with the system and
        // its scaling.
        CHECK(outcome.width == GetSystemMetrics(SM_CXMINIMIZED));
        CHECK(outcome.height == GetSystemMetrics(SM_CYMINIMIZED));
        w.restore();
        outcome = capture::captureWindow(system, found, bitmap);
        CHECK(outcome.status == capture::CaptureStatus::Rendered);
        CHECK(showsPattern(bitmap.picture, 90, 60));
    }
    SUBCASE("destroyed: error2, no size, the picture kept; no title, no longer found")
    {
        // `found` keeps its value but no longer names a window, as when a window closes between
        // the search and the capture.
        w.destroy();
        CHECK_THROWS_AS(system.windowRect(found), std::runtime_error);
        outcome = capture::captureWindow(system, found, bitmap);
        CHECK(std::string(capture::statusWord(outcome.status)) == "error2");
        CHECK_FALSE(outcome.sizeKnown);
        CHECK(bitmap.picture.bytes == before);
        char buffer[255];
        CHECK(system.windowText(found, buffer, 255) == 0);
        // A length of 0 alone is not enough: the buffer must also be terminated, or a caller would
        // read what was in it before.
        CHECK(buffer[0] == '\0');
        CHECK(capture::FindTopWindow(system, title("outcome"), {}) == WindowHandle(0));
    }
    SUBCASE("resized: the new size and picture")
    {
        w.resize(140, 40);
        // The bitmap still has 90 x 60 from the first capture, so a right picture here needs it to
        // be resized along with the window.
        outcome = capture::captureWindow(system, found, bitmap);
        CHECK(outcome.status == capture::CaptureStatus::Rendered);
        CHECK(outcome.width == 140);
        CHECK(outcome.height == 40);
        CHECK(showsPattern(bitmap.picture, 140, 40));
    }
    SUBCASE("no user32 module: error3; no print entry: error4")
    {
        Win32WindowSystem noModule(Win32Options{L"lumatrak-not-loaded.dll", "PrintWindow"});
        CHECK(std::string(capture::statusWord(capture::captureWindow(noModule, found, bitmap).status)) == "error3");
        Win32WindowSystem noEntry(Win32Options{L"user32.dll", "lumatrakNoSuchPrintWindow"});
        CHECK(std::string(capture::statusWord(capture::captureWindow(noEntry, found, bitmap).status)) == "error4");
        // Checked once for both captures, as they share the bitmap: neither may touch the picture
        // taken at the start.
        CHECK(bitmap.picture.bytes == before);
    }
    SUBCASE("the picture's bitmap refused by the device context: error2 and the picture kept, not a black OK")
    {
        // SelectObject reports failure as null or as HGDI_ERROR, depending on the kind of object.
        // The second is not null, so a test for null alone would take it for success.
        for (void* refusal : {static_cast<void*>(nullptr), static_cast<void*>(HGDI_ERROR)}) {
            // Static, so that the lambda can read it without a capture.
            static void* answer;
            answer = refusal;
            Win32Options options;
            options.selectObject = [](void*, void*) -> void* { return answer; };
            Win32WindowSystem refusing(options);
            outcome = capture::captureWindow(refusing, found, bitmap);
            CHECK(std::string(capture::statusWord(outcome.status)) == "error2");
            CHECK(bitmap.picture.bytes == before);
        }
    }
    SUBCASE("the context's own bitmap refused back at a new size: the next picture is still right")
    {
        static int calls;
        // A static keeps its value between runs of the test case, so the count is set back by hand
        // before the hook can be called.
        calls = 0;
        Win32Options options;
        // The first selection (the picture's bitmap) goes through; selecting the original back
        // fails once; then the system's own again.
        options.selectObject = [](void* dc, void* object) -> void* {
            if (++calls == 2)
                return nullptr;
            return SelectObject(static_cast<HDC>(dc), static_cast<HGDIOBJ>(object));
        };
        Win32WindowSystem flaky(options);
        REQUIRE(capture::captureWindow(flaky, found, bitmap).status == capture::CaptureStatus::Rendered);
        w.resize(120, 50);
        outcome = capture::captureWindow(flaky, found, bitmap);
        CHECK(outcome.status == capture::CaptureStatus::Rendered);
        // The second call is the one refused, so a third proves that the refusal took place and
        // that selecting went on after it.
        CHECK(calls >= 3);
        CHECK(showsPattern(bitmap.picture, 120, 50));
    }
}

TEST_CASE("a window without area gives error5 and its numbers")
{
    Win32WindowSystem system;
    VectorBitmap bitmap;
    TestWindow flat(wide(title("no area")), 30, 20, 0, 0);
    const capture::CaptureOutcome outcome = capture::captureWindow(system, flat.handle(), bitmap);
    CHECK(std::string(capture::statusWord(outcome.status)) == "error5");
    CHECK(outcome.sizeKnown);
    CHECK(outcome.width == 0);
    CHECK(outcome.height == 0);
    // The bitmap was never resized: a window of 0 x 0 is turned down before a picture is made for
    // it.
    CHECK(bitmap.picture.bytes.empty());
}
