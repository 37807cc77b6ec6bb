// How long the shown window takes to answer while automatic mode streams frames to a board that
// reads at about a full-speed link's rate (1 MB/s), and, in the same run, with the port open and
// nothing streaming. Each sample posts an input event (or the board's stop reply) through the
// event loop and times it to the paint of the control that shows the change. Not a test: run by
// scripts/window-latency.sh, which prints the figures.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BoardPty.h"
#include "RecordingDialogs.h"
#include "StreamPattern.h"
#include "VirtualPorts.h"
#include "capture/NullWindowSystem.h"
#include "main_form/TMain.h"
#include "serial/ComPort.h"
#include "ui_MainForm.h"

namespace {

using Clock = QElapsedTimer;

// The first paint in the window after `changed` has been called: the repaint pass that shows
// the change.
class PaintWatch : public QObject {
public:
    // Installed on the application object, the filter sees the events of every widget in the GUI
    // thread, so a paint of any widget can end a sample.
    PaintWatch() { qApp->installEventFilter(this); }
    void arm() { changed_ = false, painted_ = false; }
    void changed() { changed_ = true; }
    bool painted() const { return painted_; }
    bool wasChanged() const { return changed_; }
    qint64 paintedAt = 0;
    // Must be set before changed() is called, as the filter reads it without a check. It has to be
    // the clock that gives a sample's start time, or the difference means nothing.
    const Clock* clock = nullptr;

protected:
    // Runs before the widget gets the event, so paintedAt marks the start of the paint. Only the
    // first paint after changed() is kept, and returning false lets the event go on to its widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && changed_ && !painted_) {
            painted_ = true;
            paintedAt = clock->nsecsElapsed();
        }
        return false;
    }

private:
    bool changed_ = false;
    bool painted_ = false;
};

// Tests the condition before the time, so one that already holds succeeds without running any
// events. It polls in slices of about 1 ms, which keeps the window and the streaming alive while
// it waits.
bool waitFor(const std::function<bool()>& done, int ms)
{
    Clock t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void pump(int ms)
{
    Clock t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Posts both events instead of calling click(), so they queue behind whatever the event loop is
// busy with and that wait is part of the figure. The event loop owns and deletes them.
void postClick(QWidget* widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(at);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

using streamtest::pattern;

struct Figures {
    std::vector<double> ms;
    int missed = 0;
    // Sorts a copy, so the samples keep their order. With an even count the median is the upper
    // middle value: for n=20 it is s[10], the 11th smallest. Without samples both figures print as
    // 0.
    QString line(const char* what) const
    {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const double median = s.empty() ? 0 : s[s.size() / 2];
        const double max = s.empty() ? 0 : s.back();
        return QStringLiteral("%1: median %2 ms, max %3 ms, n=%4, missed %5")
            .arg(QLatin1String(what))
            .arg(median, 0, 'f', 1)
            .arg(max, 0, 'f', 1)
            .arg(s.size())
            .arg(missed);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication has already taken its own options out of argv. Text that is not a number gives
    // 0 from atoi and is raised to 1.
    const int samples = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    // The board, ports and dialogs are declared before the window, so they are destroyed after it;
    // the window's deps hold a plain pointer to dialogs.
    ptytest::BoardPty board;
    ptytest::VirtualPorts ports;
    ports.registerPort(1, board);
    RecordingDialogs dialogs;
    main_form::TMainDeps deps;
    deps.windows = std::make_unique<capture::NullWindowSystem>();
    deps.dialogs = &dialogs;
    main_form::TMain window(std::move(deps));
    auto& ui = window.form();
    window.show();
    waitFor([&] { return window.isVisible(); }, 5000);

    const QImage picture = pattern(240, 320);
    ui.Source_Image->setPicture(picture);
    ui.Source_w->setText("240");
    ui.Source_h->setText("320");
    window.state().Captured = 1;
    ui.Stretch_xs->setText("0");
    ui.Stretch_ys->setText("0");
    ui.Stretch_xe->setText("240");
    ui.Stretch_ye->setText("320");
    ui.LCD_w->setText("240");
    ui.LCD_h->setText("320");
    ui.BtnStretch->click();
    ui.CB_ComPort->setCurrentIndex(0);
    ui.Cyclic_Time->setText("1");  // as fast as the link takes them

    // Runs before each sample, because the offline and close samples undo this state. A radio
    // button that is already on emits nothing when checked again, so RBSetting goes first to make
    // RBAktiv a real change. The send buttons are enabled since click() does nothing on a disabled
    // one.
    const auto open = [&] {
        if (!ui.LED_Comport->isChecked())
            ui.BtnOpen->click();
        ui.BtnConnect->click();
        ui.RBSetting->setChecked(true);
        ui.RBAktiv->setChecked(true);
        ui.BtnSendOne->setEnabled(true);
        ui.BtnSendCyclic->setEnabled(true);
        return ui.LED_Comport->isChecked() && ui.RBAktiv->isChecked();
    };
    const auto startStreaming = [&] {
        if (window.state().SendState != base::ssAutomatic)
            ui.BtnSendCyclic->click();
    };
    // The button toggles, so it is clicked only while automatic mode is on; otherwise this would
    // start the stream again. The frame under way is then given up to 10 s to end before the
    // received bytes are taken out.
    const auto stopStreaming = [&] {
        if (window.state().SendState == base::ssAutomatic)
            ui.BtnSendCyclic->click();
        waitFor([&] { return !window.frameBeingWritten(); }, 10000);
        board.takeReceived();
    };
    if (!open()) {
        std::fprintf(stderr, "window_latency: the port did not open\n");
        return 1;
    }
    // 4096 bytes every 4 ms is 1,024,000 bytes/s, so a frame of 153600 bytes takes about 150 ms.
    board.setPace(4096, 4);  // at most 1 MiB/s

    Clock clock;
    clock.start();
    PaintWatch watch;
    watch.clock = &clock;
    // These three signals are what marks a change. The stop reply has no connection of its own: it
    // counts only if it makes one of them fire, and is a miss otherwise.
    QObject::connect(ui.HandlName, &QLineEdit::textChanged, [&] { watch.changed(); });
    QObject::connect(ui.RBOffline, &QRadioButton::toggled, [&](bool on) {
        if (on)
            watch.changed();
    });
    QObject::connect(ui.BtnClose, &QPushButton::clicked, [&] { watch.changed(); });

    // The values index names, idle and streaming, and the loops run from Key to StopReply, so the
    // order here and in names must match.
    enum Kind { Key, Offline, Close, StopReply };
    const char* names[] = {"key into \"Task Name\"", "click on \"Offline-Mode\"", "click on \"close\"",
                           "the board's LM_STOP_OK"};
    Figures idle[4], streaming[4];
    qint64 streamedBytes = 0, streamedNs = 0;

    // Takes one sample from a reopened port. If the port does not open it records neither a time
    // nor a miss, so n plus missed can be below the number of rounds.
    const auto sample = [&](Kind kind, bool stream, Figures& into) {
        if (!open())
            return;
        if (stream) {
            startStreaming();
            // Somewhere inside a frame's write, as a user would hit it.
            const qint64 c0 = board.receivedCount(), p0 = clock.nsecsElapsed();
            // Waits 100 to 299 ms, so the input falls at a varying point of the stream.
            pump(100 + int(QRandomGenerator::global()->bounded(200)));
            streamedBytes += board.receivedCount() - c0;
            streamedNs += clock.nsecsElapsed() - p0;
        } else {
            pump(20);
        }
        // Armed before the event is posted, so paints left over from open() find changed_ false
        // and are ignored.
        watch.arm();
        const qint64 t0 = clock.nsecsElapsed();
        switch (kind) {
        case Key:
            QCoreApplication::postEvent(ui.HandlName,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
            break;
        case Offline:
            postClick(ui.RBOffline);
            break;
        case Close:
            postClick(ui.BtnClose);
            break;
        case StopReply:
            board.write("LM_STOP_OK\r");
            break;
        }
        if (waitFor([&] { return watch.painted(); }, 5000))
            into.ms.push_back(double(watch.paintedAt - t0) / 1e6);
        else
            ++into.missed;
        stopStreaming();
        // Empties the field so that the typed letters do not pile up. The textChanged this causes
        // is wiped by the next arm().
        if (kind == Key)
            ui.HandlName->clear();
    };

    // Idle and streaming samples alternate, so a slow spell of the machine affects both sets of
    // figures.
    for (int i = 0; i < samples; ++i) {
        for (int k = Key; k <= StopReply; ++k) {
            sample(Kind(k), false, idle[k]);
            sample(Kind(k), true, streaming[k]);
        }
    }
    std::printf("window latency, frames of 240 x 320 (153600 bytes), board reading at most 1 MiB/s\n");
    for (int k = Key; k <= StopReply; ++k) {
        std::printf("idle       %s\n", qPrintable(idle[k].line(names[k])));
        std::printf("streaming  %s\n", qPrintable(streaming[k].line(names[k])));
    }
    // Bytes per nanosecond times 1000 is MB/s: 200000 bytes in 200,000,000 ns give 1.00. Only the
    // waits before the input are counted.
    std::printf("link while streaming: %.2f MB/s\n", streamedNs ? double(streamedBytes) * 1e3 / double(streamedNs) : 0.0);
    std::printf("errors shown: %lld\n", static_cast<long long>(dialogs.errors.size()));
    return 0;
}
