#include "app/StartupWork.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>

#include <utility>

#if defined(LUMATRAK_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace app {

namespace {

// Reading the system's font configuration (its files and font caches) is the largest part of the
// first font; the toolkit asks the same library for it later and finds it read.
void readFontConfiguration()
{
#if defined(LUMATRAK_FONTCONFIG)
    FcInit();
#endif
}

// The font database locks itself, and what is found here (families, substitutions, each font's
// fallbacks) is kept for every thread: the GUI thread's first text waits only for what is left of
// this. The font engines and glyphs themselves are per thread, so they are not made here.
void prepareFonts(const std::vector<QFont>& fonts)
{
    QFontDatabase::families();
    for (const QFont& font : fonts) {
        const QFontMetrics metrics(font);
        // Fallbacks are looked up per script: digits and punctuation alone, and Latin text.
        metrics.height();
        metrics.horizontalAdvance(QStringLiteral("Aa"));
    }
}

}  // namespace

StartupWork::StartupWork()
    : windows_(std::async(std::launch::async, [] { return capture::createWindowSystem(); }))
{
    fontThread_ = std::thread([this, ready = ready_.get_future()]() mutable {
        readFontConfiguration();
        if (!ready.get())
            return;
        if (fonts_)
            prepareFonts(fonts_());
        // The first picture read (the style's frame of a group box) looks through every image
        // format plugin; loading them here keeps that out of the first frame.
        QImageReader::supportedImageFormats();
    });
}

StartupWork::~StartupWork()
{
    readyOnce(false);
    joinFonts();
}

void StartupWork::readyOnce(bool ready)
{
    if (readySet_)
        return;
    readySet_ = true;
    ready_.set_value(ready);
}

void StartupWork::applicationReady(FirstFrameFonts fonts)
{
    fonts_ = std::move(fonts);
    readyOnce(true);
}

void StartupWork::joinFonts()
{
    if (fontThread_.joinable())
        fontThread_.join();
}

std::unique_ptr<capture::WindowSystem> StartupWork::takeWindowSystem()
{
    return windows_.valid() ? windows_.get() : capture::createWindowSystem();
}

}  // namespace app
