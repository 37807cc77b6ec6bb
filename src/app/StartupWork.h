#pragma once
// What the window's first frame waits for and other threads can do meanwhile. It starts before
// the application object exists, so that it runs on other cores beside the toolkit's own start.
#include <future>
#include <memory>
#include <thread>

#include "capture/WindowSystem.h"

namespace app {

class StartupWork {
public:
    // Starts at once: the capture's own connection to the display on one thread, the system's
    // font configuration on a helper thread. Neither needs the application object.
    StartupWork();
    // Joins what still runs; a window system never taken is dropped.
    ~StartupWork();
    StartupWork(const StartupWork&) = delete;
    StartupWork& operator=(const StartupWork&) = delete;

    // The application object exists: the helper goes on with the image format plugins.
    void applicationReady();
    // Waits for the helper: before the application object goes.
    void joinHelper();
    // The platform's window system (capture::createWindowSystem()), waited for if need be.
    std::unique_ptr<capture::WindowSystem> takeWindowSystem();

private:
    void readyOnce(bool ready);

    std::promise<bool> ready_;  // false: the application object never came
    bool readySet_ = false;
    std::future<std::unique_ptr<capture::WindowSystem>> windows_;
    std::thread helper_;
};

}  // namespace app
