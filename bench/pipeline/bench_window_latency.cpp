// How soon the window answers keys and clicks while automatic mode streams frames at the link's
// rate.
#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "PipelineRig.h"
#include "base/PrecTimer.h"

using namespace pipelinebench;

namespace {


// Synthetic input through XTest from a connection of its own, and the screen watched there for
// the answer: the time from the event to the first change of the pixels of a rectangle.
class InputProbe {
public:
    InputProbe() : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_))
            throw std::runtime_error("no X display");
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_test_id);
        if (!ext || !ext->present)
            throw std::runtime_error("the X server has no XTEST extension");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~InputProbe() { xcb_disconnect(c_); }
    InputProbe(const InputProbe&) = delete;
    InputProbe& operator=(const InputProbe&) = delete;

    // The key that types `keysym` on this server's keyboard map; 0: none.
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, std::uint8_t(count)), nullptr);
        if (!map)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count && !found; ++k)
            for (int i = 0; i < map->keysyms_per_keycode; ++i)
                if (syms[k * map->keysyms_per_keycode + i] == keysym)
                    found = xcb_keycode_t(setup->min_keycode + k);
        std::free(map);
        return found;
    }

    void movePointer(int x, int y)
    {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y), 0);
        sync();
    }

    // Presses and releases a key (or, with `button`, a pointer button), then returns the
    // milliseconds until `area` on the screen looks different from before; -1 after `limitMs`.
    double answer(std::uint8_t detail, bool button, const QRect& area, int limitMs = 3000)
    {
        const std::vector<std::uint8_t> before = pixels(area);
        const auto start = std::chrono::steady_clock::now();
        const std::uint8_t press = button ? XCB_BUTTON_PRESS : XCB_KEY_PRESS;
        const std::uint8_t release = button ? XCB_BUTTON_RELEASE : XCB_KEY_RELEASE;
        xcb_test_fake_input(c_, press, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, release, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
        for (;;) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (pixels(area) != before)
                return ms;
            if (ms > limitMs)
                return -1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::vector<std::uint8_t> pixels(const QRect& r)
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(r.x()), std::int16_t(r.y()),
                              std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u),
            nullptr);
        if (!image)
            return {};
        const std::uint8_t* data = xcb_get_image_data(image);
        std::vector<std::uint8_t> copy(data, data + xcb_get_image_data_length(image));
        std::free(image);
        return copy;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Automatic mode at a 1 ms period against a board side that reads about as fast as a real
// full-speed link (1 MB/s), so that it is link-limited: the time from a key typed into the
// title field, and from a click on "Offline-Mode", to the change on the screen. The same keys
// with the window idle for comparison.
void BM_WindowLatencyAtUsbRate(benchmark::State& state)
{
    const long rate = 1000000;
    Rig rig(rate);
    rig.setRegion(0, 0, int(state.range(0)), int(state.range(1)));
    auto& ui = rig.main->form();
    ui.Cyclic_Time->setText("1");
    InputProbe probe;
    const xcb_keycode_t keyA = probe.keycodeOf(0x61), backSpace = probe.keycodeOf(0xff08);
    if (!keyA || !backSpace) {
        state.SkipWithError("no key for 'a' or BackSpace on the X server's keyboard");
        return;
    }
    const QRect field = onScreen(ui.HandlName), offline = onScreen(ui.RBOffline);
    auto pump = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    // The probe runs on a thread of its own while this one runs the window's event loop; it
    // asks this one to start automatic mode again after each click on "Offline-Mode".
    std::atomic<bool> restart{false}, done{false};
    std::vector<double> idleKeys, busyKeys, clicks;
    int lost = 0;
    auto typeKeys = [&](std::vector<double>& into, int count) {
        // Longer than a frame's write, so that a hover repaint is over before anything counts.
        probe.movePointer(field.center().x(), field.center().y());
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        probe.answer(1, true, field);  // a click into the field gives it the focus
        for (int i = 0; i < count; ++i) {
            // At different moments of the frame being written.
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * i % 110));
            const double ms = probe.answer(i % 2 ? backSpace : keyA, false, field);
            if (ms < 0)
                ++lost;
            else
                into.push_back(ms);
        }
    };
    std::thread prober([&] {
        typeKeys(idleKeys, 10);
        restart.store(true);
        while (restart.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the link is busy from here on
        typeKeys(busyKeys, 20);
        for (int i = 0; i < 5; ++i) {
            probe.movePointer(offline.center().x(), offline.center().y());
            std::this_thread::sleep_for(std::chrono::milliseconds(400 + 29 * i));
            const double ms = probe.answer(1, true, offline);
            if (ms < 0)
                ++lost;
            else
                clicks.push_back(ms);
            restart.store(true);
            while (restart.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        done.store(true);
    });
    const long long drainedBefore = rig.port.drained->load();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        while (!done.load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (restart.load()) {
                // Capture-Mode and automatic mode again, as the bench set them up.
                if (!ui.RBAktiv->isChecked())
                    ui.RBAktiv->setChecked(true);
                ui.BtnSendOne->setEnabled(true);
                ui.BtnSendCyclic->setEnabled(true);
                if (rig.main->state().SendState != base::ssAutomatic)
                    ui.BtnSendCyclic->click();
                restart.store(false);
            }
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
    }
    prober.join();
    if (rig.main->state().SendState == base::ssAutomatic)
        ui.BtnSendCyclic->click();
    pump(200);
    auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    state.counters["idle_key_median_ms"] = median(idleKeys);
    state.counters["key_median_ms"] = median(busyKeys);
    state.counters["key_max_ms"] = maxOf(busyKeys);
    state.counters["click_median_ms"] = median(clicks);
    state.counters["click_max_ms"] = maxOf(clicks);
    state.counters["unanswered"] = lost;
    state.counters["link_share"] = double(rig.port.drained->load() - drainedBefore) /
                                   (double(clock.nsecsElapsed()) * 1e-9) / double(rate);
}
BENCHMARK(BM_WindowLatencyAtUsbRate)
    ->Args({480, 640})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
