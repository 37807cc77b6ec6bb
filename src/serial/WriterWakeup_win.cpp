// Windows: a manual-reset event that the write waits on beside its own, and a message to a
// message-only window of the port's thread, which that thread's event loop dispatches. (Qt's
// event notifier would post an event object for every frame.)
#include "serial/WriterWakeup.h"

#include <windows.h>

namespace serial {

namespace {

constexpr UINT kReturnedMessage = WM_APP + 0x2c1;
const wchar_t kWindowClass[] = L"LumatrakFrameWriterWakeup";

LRESULT CALLBACK wakeupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kReturnedMessage) {
        if (auto* onReturned = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            (*onReturned)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerClass()
{
    static const bool registered = [] {
        WNDCLASSW cls{};
        cls.lpfnWndProc = wakeupProc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = kWindowClass;
        return RegisterClassW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

struct WriterWakeup::Parts {
    HANDLE cancel = nullptr;
    HWND window = nullptr;
    std::function<void()> onReturned;
};

WriterWakeup::WriterWakeup(std::function<void()> returned) : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    p.onReturned = std::move(returned);
    p.cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!p.cancel || !registerClass())
        return;
    p.window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (p.window)
        SetWindowLongPtrW(p.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p.onReturned));
}

WriterWakeup::~WriterWakeup()
{
    if (parts_->window) {
        SetWindowLongPtrW(parts_->window, GWLP_USERDATA, 0);  // a message still queued finds nothing
        DestroyWindow(parts_->window);
    }
    if (parts_->cancel)
        CloseHandle(parts_->cancel);
}

bool WriterWakeup::valid() const
{
    return parts_->cancel && parts_->window;
}

qintptr WriterWakeup::cancelHandle() const
{
    return reinterpret_cast<qintptr>(parts_->cancel);
}

void WriterWakeup::cancel()
{
    SetEvent(parts_->cancel);
}

void WriterWakeup::clearCancel()
{
    ResetEvent(parts_->cancel);
}

void WriterWakeup::notifyReturned()
{
    PostMessageW(parts_->window, kReturnedMessage, 0, 0);
}

}  // namespace serial
