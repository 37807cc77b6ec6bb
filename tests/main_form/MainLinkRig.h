#pragma once
// The main window with a board on virtual port COM3 (a real pseudo-terminal) and the recorder
// for boxes, as the tests of its port handlers and commands use it.
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <memory>

#include "BoardPty.h"
#include "RecordingDialogs.h"
#include "VirtualPorts.h"
#include "capture/NullWindowSystem.h"
#include "serial/ComPort.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"

namespace mainlinktest {

enum class Mode { Offline, Connection, Setting, Capture, Broken };

inline Mode modeOf(Ui::MainForm& ui)
{
    const int checked = int(ui.RBOffline->isChecked()) + int(ui.RBConnect->isChecked()) +
                        int(ui.RBSetting->isChecked()) + int(ui.RBAktiv->isChecked());
    if (checked != 1)
        return Mode::Broken;
    if (ui.RBOffline->isChecked())
        return Mode::Offline;
    if (ui.RBConnect->isChecked())
        return Mode::Connection;
    return ui.RBSetting->isChecked() ? Mode::Setting : Mode::Capture;
}

// The window, a board on virtual port COM3 and the recorder for boxes.
struct Rig {
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    RecordingDialogs dialogs;
    std::unique_ptr<main_form::TMain> main;
    std::unique_ptr<QSignalSpy> rx;
    qint64 delivered = 0;  // bytes announced to the window so far

    Rig()
    {
        ports.registerPort(3, board);
        main_form::TMainDeps deps;
        deps.windows = std::make_unique<capture::NullWindowSystem>();
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
        rx = std::make_unique<QSignalSpy>(&main->comPort(), &serial::ComPort::RxChar);
    }
    bool valid() const { return ports.isValid() && board.isOpen(); }
    Ui::MainForm& ui() { return main->form(); }

    // Opens list item `port` (2 = COM3) at speed item `speed`.
    void open(int port = 2, int speed = 6)
    {
        ui().CB_ComPort->setCurrentIndex(port);
        ui().CB_Baud->setCurrentIndex(speed);
        ui().BtnOpen->click();
    }

    // Sums the counts of the received-bytes events handled so far.
    qint64 announced() const
    {
        qint64 sum = 0;
        for (const QList<QVariant>& event : *rx)
            sum += event.at(0).toInt();
        return sum;
    }

    // Writes each chunk as its own event and waits until the window has handled it.
    bool feed(const QList<QByteArray>& chunks)
    {
        for (const QByteArray& chunk : chunks) {
            if (!board.write(chunk))
                return false;
            delivered += chunk.size();
            QDeadlineTimer deadline(10000);
            while (announced() < delivered && !deadline.hasExpired())
                ptytest::BoardPty::pumpEvents(5);
            if (announced() != delivered)
                return false;
        }
        return true;
    }

    // Ready (captured and stretched), port open, then walked to `mode` by the board's replies.
    bool walkTo(Mode mode)
    {
        main->state().Captured = 1;
        main->state().Stretched = 1;
        if (!ui().LED_Comport->isChecked())
            open();
        if (!ui().LED_Comport->isChecked())
            return false;
        if (mode == Mode::Offline)
            return modeOf(ui()) == Mode::Offline;
        ui().BtnConnect->click();
        if (mode >= Mode::Setting && !feed({"LM_SEARCH_OK\r"}))
            return false;
        if (mode >= Mode::Capture && !feed({"LM_AKTIVE_OK\r"}))
            return false;
        return modeOf(ui()) == mode;
    }
};

}  // namespace mainlinktest

Q_DECLARE_METATYPE(mainlinktest::Mode)
