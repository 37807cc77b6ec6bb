// The driver's output queue on Windows: the count ClearCommError reports.
#include "serial/OutputDrain.h"

#include <windows.h>

namespace serial {

std::int64_t PortQueueProbe::queued()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!handle_ || !ClearCommError(reinterpret_cast<HANDLE>(handle_), &errors, &status))
        return -1;
    return std::int64_t(status.cbOutQue);
}

std::int64_t PortQueueProbe::nowNs()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return std::int64_t(double(count.QuadPart) * 1e9 / double(frequency.QuadPart));
}

bool PortQueueProbe::pause(std::int64_t ns)
{
    // Whole milliseconds at best here; at least one, so that a wait always waits.
    const DWORD ms = DWORD(ns / 1000000 > 0 ? ns / 1000000 : 1);
    if (cancel_ <= 0) {
        Sleep(ms);
        return true;
    }
    return WaitForSingleObject(reinterpret_cast<HANDLE>(cancel_), ms) != WAIT_OBJECT_0;
}

}  // namespace serial
