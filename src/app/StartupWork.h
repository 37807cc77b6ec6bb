#pragma once
// What the window's first frame waits for and other threads can do meanwhile. It starts before
// the application object exists, so that it runs beside the toolkit's own start (mostly spent
// waiting for the display's replies).
#include <QFont>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "capture/WindowSystem.h"

namespace app {

class StartupWork {
public:
    // Starts at once: the capture's own connection to the display on one thread, the system's
    // font configuration on another. Neither needs the application object.
    StartupWork();
    // Joins what still runs; a window system never taken is dropped.
    ~StartupWork();
    StartupWork(const StartupWork&) = delete;
    StartupWork& operator=(const StartupWork&) = delete;

    // The fonts the first frame draws with, made on the font thread (a font belongs to the
    // thread that uses it).
    using FirstFrameFonts = std::function<std::vector<QFont>()>;
    // The application object exists and the font substitutions are in place: the font thread goes
    // on with the font database, the first frame's fonts and the image format plugins.
    void applicationReady(FirstFrameFonts fonts);
    // Waits for the font thread: before the application object goes.
    void joinFonts();
    // The platform's window system (capture::createWindowSystem()), waited for if need be.
    std::unique_ptr<capture::WindowSystem> takeWindowSystem();

private:
    void readyOnce(bool ready);

    std::promise<bool> ready_;  // false: the application object never came
    bool readySet_ = false;
    FirstFrameFonts fonts_;     // written before ready_ is set, read by the font thread after
    std::future<std::unique_ptr<capture::WindowSystem>> windows_;
    std::thread fontThread_;
};

}  // namespace app
