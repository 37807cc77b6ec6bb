// A window for long runs: a known title and the test pattern, resized every second between two
// shapes so that every capture sees a picture that changes. Runs until SIGINT or SIGTERM.
//   lumatrak-soak-window TITLE
#include "XTestWindow.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onStop(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumatrak-soak-window TITLE\n");
        return 2;
    }
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    try {
        xwindow::TestWindow window(argv[1], 0, 0, 240, 200);
        std::printf("window ready\n");
        std::fflush(stdout);
        for (bool wide = false; !stopRequested; wide = !wide) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            window.resize(wide ? 240 : 200, wide ? 200 : 240);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumatrak-soak-window: %s\n", e.what());
        return 1;
    }
    return 0;
}
