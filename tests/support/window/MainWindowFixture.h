#pragma once
// The real main window for tests: dialogs recorded instead of shown, and a window system that
// lists nothing unless the test brings its own.
#include <memory>

#include "RecordingDialogs.h"
#include "capture/NullWindowSystem.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"

struct MainWindowFixture {
    RecordingDialogs dialogs;
    std::unique_ptr<main_form::TMain> main;

    explicit MainWindowFixture(std::unique_ptr<capture::WindowSystem> windows =
                                   std::make_unique<capture::NullWindowSystem>())
    {
        main_form::TMainDeps deps;
        deps.windows = std::move(windows);
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
    }
    Ui::MainForm& ui() { return main->form(); }
    base::ProgramState& state() { return main->state(); }
};
