// The headless run's automatic mode: frames sent at the period until a stop, statistics
// printed meanwhile, and the way back after the board went away (--reconnect).
#include "app/headless/HeadlessRun.h"

#include <QAbstractButton>
#include <QTimer>

#include "app/headless/ExitStatus.h"
#include "app/headless/StepWording.h"
#include "capture/CaptureWindow.h"
#include "main_form/ChangedFrames.h"
#include "serial/ComPort.h"
#include "ui_MainForm.h"

namespace headless {

namespace {

using main_form::CaptureWord;
using main_form::PictureFailure;

constexpr int kStatisticsMs = 10000;
// How long one look at a board that takes no data waits before the run checks for a stop.
constexpr int kOwedWaitMs = 500;

}  // namespace

int HeadlessRun::automatic()
{
    Ui::MainForm& f = window_.form();
    const QString step = stepName(f.BtnSendCyclic);
    const QString simulated = f.CBSimulation->isChecked() ? QStringLiteral(" (Simulation-Mode, nothing written)") : QString();
    f.Cyclic_Time->setText(QString::number(options_.periodMs));
    window_.setSendChangedOnly(options_.changedOnly);
    const QString changedOnly = options_.changedOnly
                                    ? QStringLiteral(", only changed frames (one at least every %1 s)")
                                          .arg(main_form::ChangedFrames::kRefreshMs / 1000)
                                    : QString();

    QTimer statistics;
    statistics.setInterval(kStatisticsMs);
    connect(&statistics, &QTimer::timeout, this,
            [&] { out_(QStringLiteral("automatic-mode: ") + stats_.report(clock_()) + simulated); });

    // A failed capture does not stop automatic mode (the last good picture goes out again); a
    // log should still say so, once per new word.
    CaptureWord lastWord = lastWord_;
    connect(&window_, &main_form::TMain::captureWordShown, &statistics, [&](CaptureWord word) {
        if (word == lastWord)
            return;
        lastWord = word;
        if (isCaptureError(word))
            out_(QStringLiteral("%1: %2 (%3), the last good picture is sent again")
                     .arg(stepName(f.BtnSearchHandl), main_form::captureWordText(word),
                          window_.capturePassing()
                              ? QString::fromLatin1(capture::kPassingDetail)
                          : !window_.windowSystem().failureNote().empty()
                              ? QString::fromStdString(window_.windowSystem().failureNote())
                              : captureWordMeaning(word, options_.task, window_.windowSystem().connected())));
    });
    // ... and when the window is back, that the frames are its pictures again.
    connect(&window_, &main_form::TMain::captureBack, &statistics, [&] {
        lastWord = CaptureWord::Ok;
        out_(QStringLiteral("%1: the window is back, the frames show the region again (%2 x %3)")
                 .arg(stepName(f.BtnSearchHandl), f.Source_w->text(), f.Source_h->text()));
    });

    stats_.restart(clock_());
    for (;;) {
        failure_.reset();
        if (!click(f.BtnSendCyclic, step))
            return ExitFailure;
        out_(QStringLiteral("%1: a picture every %2 ms%3%4").arg(step).arg(options_.periodMs).arg(changedOnly, simulated));
        dialogs_.setStep(QStringLiteral("automatic-mode"));
        if (!options_.quiet)
            statistics.start();
        for (;;) {
            const Wait wait = waitUntil([&] { return failure_.has_value() || f.RBOffline->isChecked(); }, -1);
            if (wait != Wait::Stopped && failure_ == PictureFailure::Cancelled)
                waitUntil([] { return false; }, kReopenMs);  // the stop that cut the write short
            if (stop_) {
                statistics.stop();
                f.RBOffline->setChecked(true);  // ends automatic mode as "Offline-Mode" does
                window_.waitForFrameInProgress();  // the frame on its way counts once it is whole
                stopReported_ = true;
                out_(QStringLiteral("%1: automatic-mode stopped by %2, %3 frames sent")
                         .arg(f.RBOffline->text(), stopReason_).arg(stats_.frames()));
                return ExitOk;
            }
            if (!failure_) {
                out_(QStringLiteral("%1: board replied %2, automatic-mode ended, %3 frames sent")
                         .arg(f.RBOffline->text(), lastReply_).arg(stats_.frames()));
                return ExitOk;
            }
            // The failed write's line is out already; the ticks wait for what follows.
            if (!options_.reconnect) {
                f.RBOffline->setChecked(true);
                return ExitWriteFailed;
            }
            // A board that stopped reading but is still there is in the middle of a frame: it
            // gets the rest first and then the next frames, in the same capture mode. A search
            // now would be taken for picture data.
            if (*failure_ != PictureFailure::Stalled || !window_.comPort().Connected())
                break;
            if (!boardStill_)
                out_(QStringLiteral("automatic-mode: the board takes no data; waiting for it to read again"));
            boardStill_ = true;
            if (!waitForBoardToRead())
                break;  // gone meanwhile: the reconnect
            if (stop_)
                continue;
            failure_.reset();
            window_.resumeAutomaticMode();
        }
        boardStill_ = false;
        statistics.stop();
        if (stop_)
            continue;
        if (const int status = reconnect(); status || stop_)
            return status;
    }
}

bool HeadlessRun::waitForBoardToRead()
{
    for (;;) {
        try {
            if (window_.finishOwedFrame(kOwedWaitMs))
                return true;
        } catch (const serial::ComPortError& e) {
            if (e.kind() != serial::ComPortError::Kind::Cancelled) {
                // It went away while it stood still: as any lost board.
                err_(QStringLiteral("automatic-mode: ") + QString::fromUtf8(e.what()));
                return false;
            }
        }
        if (waitUntil([] { return false; }, 0) == Wait::Stopped)
            return true;
    }
}

int HeadlessRun::reconnect()
{
    Ui::MainForm& f = window_.form();
    const QString close = stepName(f.BtnClose);
    const QString open = stepName(f.BtnOpen);
    for (;;) {
        click(f.BtnClose, close);
        out_(close + QStringLiteral(": ") + window_.portStateText());
        out_(QStringLiteral("waiting for %1 to open again (checking every second)").arg(options_.port));
        // Each try is the "open" button; its box would say the same every second.
        dialogs_.setMuted(true);
        for (;;) {
            click(f.BtnOpen, open);
            if (f.LED_Comport->isChecked())
                break;
            if (waitUntil([] { return false; }, kReopenMs) == Wait::Stopped) {
                dialogs_.setMuted(false);
                return ExitOk;
            }
        }
        dialogs_.setMuted(false);
        out_(open + QStringLiteral(": ") + window_.portStateText());
        const int status = connectBoard();
        if (stop_ || status == ExitOk)
            return status;
        // A board that is there but does not answer yet, or goes again: wait for it once more.
        if (status != ExitNoReply && status != ExitWriteFailed)
            return status;
    }
}
}  // namespace headless
