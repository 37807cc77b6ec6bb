#pragma once
// The main window on a scripted window system, a desktop of windows whose every pixel differs,
// and the faults the window system can be made to have.
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "FakeWindowSystem.h"
#include "RecordingDialogs.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

namespace capturetest {

using capture::WindowHandle;
using fake::Bgr;
using fake::FakeWindow;
using fake::FakeWindowSystem;

inline FakeWindow window(WindowHandle handle, std::string title, capture::WindowRect rect = {0, 0, 100, 50},
                         std::string className = "Frame")
{
    FakeWindow w;
    w.handle = handle;
    w.title = std::move(title);
    w.className = std::move(className);
    w.rect = rect;
    return w;
}

// Pixel colours that tell every position apart.
inline Bgr gradient(int x, int y) { return Bgr{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)}; }

inline std::vector<FakeWindow> desktop()
{
    std::vector<FakeWindow> list;
    list.push_back(window(0x11, "Terminal - bash", {0, 0, 80, 60}, "XTerm"));
    list.push_back(window(0x22, "Google Chrome - page one", {10, 20, 210, 170}, "Chromium"));
    list.push_back(window(0x33, "Chrome second window", {0, 0, 100, 100}, "Chromium"));
    list.push_back(window(0x44, "lower chrome only"));
    list.push_back(window(0x55, std::string(250, 'a') + "TAIL" + std::string(46, 'b')));  // bytes 250..253
    list.push_back(window(0x66, std::string(252, 'c') + "EDGE" + std::string(10, 'd')));  // crosses 254
    list.push_back(window(0x77, "zero width window", {5, 5, 5, 50}));
    list.push_back(window(0x88, "negative height window", {0, 10, 40, 0}));
    list.push_back(window(0x99, "\xc3\xa9t\xc3\xa9 UTF-8 title"));
    for (FakeWindow& w : list)
        w.pixel = gradient;
    return list;
}

struct Fixture {
    RecordingDialogs dialogs;
    FakeWindowSystem* fake = nullptr;  // owned by the window
    std::unique_ptr<main_form::TMain> main;

    explicit Fixture(std::vector<FakeWindow> windows = desktop())
    {
        auto system = std::make_unique<FakeWindowSystem>(std::move(windows));
        fake = system.get();
        main_form::TMainDeps deps;
        deps.windows = std::move(system);
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
    }
    Ui::MainForm& ui() { return main->form(); }
    base::ProgramState& state() { return main->state(); }
    // The whole picture, as the window makes it before anyone looks at it.
    QImage preview()
    {
        main->completeCapture();
        return ui().Source_Image->picture();
    }
    void search(const QString& text)
    {
        ui().HandlName->setText(text);
        ui().BtnSearchHandl->click();
    }
};

enum Failure { NoFailure, NotConnected, CannotRender, EnumThrows, RectThrows, RenderThrows, BadEndCorner };

}  // namespace capturetest

Q_DECLARE_METATYPE(capturetest::Failure)
