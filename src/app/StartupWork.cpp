#include "app/StartupWork.h"

#include <QImageReader>

#if defined(LUMATRAK_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace app {

namespace {

// Reading the system's font configuration (its files and font caches) is the largest part of the
// first font; the toolkit asks the same library for it later and finds it read. The rest of the
// first font (the font database, the window font's match) stays on the GUI thread: it needs it
// at once, and sharing the database's lock with another thread made the window slower (measured
// with bench_startup).
void readFontConfiguration()
{
#if defined(LUMATRAK_FONTCONFIG)
    FcInit();
#endif
}

}  // namespace

StartupWork::StartupWork()
    : windows_(std::async(std::launch::async, [] { return capture::createWindowSystem(); }))
{
    helper_ = std::thread([ready = ready_.get_future()]() mutable {
        readFontConfiguration();
        if (!ready.get())
            return;
        // The first picture read (the style's frame of a group box, in the first paint) looks
        // through every image format plugin; loading them here keeps that out of the first frame.
        QImageReader::supportedImageFormats();
    });
}

StartupWork::~StartupWork()
{
    readyOnce(false);
    joinHelper();
}

void StartupWork::readyOnce(bool ready)
{
    if (readySet_)
        return;
    readySet_ = true;
    ready_.set_value(ready);
}

void StartupWork::applicationReady()
{
    readyOnce(true);
}

void StartupWork::joinHelper()
{
    if (helper_.joinable())
        helper_.join();
}

std::unique_ptr<capture::WindowSystem> StartupWork::takeWindowSystem()
{
    return windows_.valid() ? windows_.get() : capture::createWindowSystem();
}

}  // namespace app
