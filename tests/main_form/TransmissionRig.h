#pragma once
// The main window on a fake window system with a board on a real pseudo-terminal: what the
// single picture and automatic mode tests share.
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <deque>
#include <memory>

#include "BoardPty.h"
#include "FakeWindowSystem.h"
#include "RecordingDialogs.h"
#include "StreamPattern.h"
#include "VirtualPorts.h"
#include "capture/NullWindowSystem.h"
#include "serial/ComPort.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "base/PrecTimer.h"

using ptytest::BoardPty;
using ptytest::VirtualPorts;

namespace transmission_test {

// How a test ends automatic mode.
enum class Stop { Button, Reply, Offline, Close };

using streamtest::pattern;

// Big-endian RGB565 of a picture, rows in the given order: what the board must receive.
inline QByteArray expectedFrame(const QImage& img, bool bottomFirst)
{
    QByteArray out;
    for (int i = 0; i < img.height(); ++i) {
        const int y = bottomFirst ? img.height() - 1 - i : i;
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const quint16 v = quint16(((c.red() >> 3) << 11) | ((c.green() >> 2) << 5) | (c.blue() >> 3));
            out.append(char(v >> 8));
            out.append(char(v & 0xFF));
        }
    }
    return out;
}

// Every whole frame in `stream` is `frame`.
inline bool onlyFrames(const QByteArray& stream, const QByteArray& frame)
{
    if (stream.size() % frame.size() != 0)
        return false;
    for (qsizetype at = 0; at < stream.size(); at += frame.size())
        if (stream.mid(at, frame.size()) != frame)
            return false;
    return true;
}

struct Rig {
    RecordingDialogs dialogs;
    BoardPty board;
    VirtualPorts ports;
    std::deque<std::int64_t> clock;  // scripted readings; empty: time stands still
    std::int64_t now = 0;
    imaging::AreaResampler resampler;
    bool scaleFails = false;  // the window's scaling refuses, writing nothing
    std::unique_ptr<main_form::TMain> main;

    explicit Rig(std::unique_ptr<capture::WindowSystem> windows = std::make_unique<capture::NullWindowSystem>())
    {
        ports.registerPort(1, board);
        main_form::TMainDeps deps;
        deps.windows = std::move(windows);
        deps.dialogs = &dialogs;
        deps.clock = [this] {
            if (!clock.empty()) {
                now = clock.front();
                clock.pop_front();
            }
            return now;
        };
        deps.scale = [this](const imaging::ConstBgrView& source, const imaging::Region& region,
                            const imaging::BgrView& destination) {
            return !scaleFails && resampler.resample(source, region, destination);
        };
        main = std::make_unique<main_form::TMain>(std::move(deps));
    }
    Ui::MainForm& ui() { return main->form(); }
    base::ProgramState& state() { return main->state(); }

    // A capture of `picture` (unless a search made one), the whole of it as the region, scaled
    // 1:1 to the LCD, the port open and the program in Capture-Mode, as the workflow leaves it.
    bool enterCaptureMode(const QImage& picture, bool portrait, bool simulation = false)
    {
        auto& u = ui();
        if (state().Captured <= 0) {
            u.Source_Image->setPicture(picture);
            u.Source_w->setText(QString::number(picture.width()));
            u.Source_h->setText(QString::number(picture.height()));
            state().Captured = 1;
        }
        u.Stretch_xs->setText("0");
        u.Stretch_ys->setText("0");
        u.Stretch_xe->setText(QString::number(picture.width()));
        u.Stretch_ye->setText(QString::number(picture.height()));
        u.LCD_w->setText(QString::number(picture.width()));
        u.LCD_h->setText(QString::number(picture.height()));
        (portrait ? u.RBPortrait : u.RBLandscape)->setChecked(true);
        u.CBSimulation->setChecked(simulation);
        u.BtnStretch->click();
        u.CB_ComPort->setCurrentIndex(0);
        u.BtnOpen->click();
        if (!u.LED_Comport->isChecked())
            return false;
        u.BtnConnect->click();
        u.RBSetting->setChecked(true);
        u.RBAktiv->setChecked(true);
        u.BtnSendOne->setEnabled(true);
        u.BtnSendCyclic->setEnabled(true);
        return u.RBAktiv->isChecked() && dialogs.errors.isEmpty();
    }
    // From the moment automatic mode is stopped the preview shows white: a frame produced after
    // the stop would carry it.
    void whitenOnStop()
    {
        QObject::connect(ui().CBCyclic, &QCheckBox::toggled, [this](bool on) {
            if (on)
                return;
            QImage white = ui().Source_Image->picture();
            white.fill(Qt::white);
            ui().Source_Image->setPicture(white);
        });
    }
    bool automaticRunning() const
    {
        return main->state().SendState == base::ssAutomatic && main->timerCyclic().isEnabled();
    }
};

}  // namespace transmission_test

Q_DECLARE_METATYPE(transmission_test::Stop)
