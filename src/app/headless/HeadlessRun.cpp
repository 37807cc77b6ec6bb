#include "app/headless/HeadlessRun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include "app/headless/ExitStatus.h"
#include "app/headless/StepWording.h"
#include "serial/ComPort.h"
#include "serial/PortNames.h"
#include "serial/SpeedTable.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/LedCheck.h"

namespace headless {

namespace {

using main_form::CaptureWord;
using main_form::PictureFailure;
using main_form::Result;

// The orientation as the settings file names it.
QString orientation(const Ui::MainForm& f)
{
    return f.RBPortrait->isChecked() ? QStringLiteral("Portrait") : QStringLiteral("Landscape");
}

}  // namespace

HeadlessRun::HeadlessRun(const RunOptions& options, main_form::TMain& window, ConsoleDialogs& dialogs, LineSink out,
                         LineSink err, base::MillisecondClock clock)
    : options_(options),
      window_(window),
      dialogs_(dialogs),
      out_(std::move(out)),
      err_(std::move(err)),
      clock_(clock ? std::move(clock) : base::monotonicClock())
{
    connect(&window_, &main_form::TMain::replyReceived, this, [this](const QString& line) {
        lastReply_ = line;
        wake();
    });
    connect(&window_, &main_form::TMain::frameSent, this, [this](qint64 bytes) {
        lastFrameBytes_ = bytes;
        stats_.frameSent(bytes);
        // The first whole frame after a board that stood still: it reads again.
        if (boardStill_) {
            boardStill_ = false;
            out_(QStringLiteral("automatic-mode: the board reads again, %1 frames sent so far").arg(stats_.frames()));
        }
    });
    connect(&window_, &main_form::TMain::resultShown, this, [this](Result result) {
        lastResult_ = result;
        wake();
    });
    connect(&window_, &main_form::TMain::captureWordShown, this, [this](CaptureWord word) { lastWord_ = word; });
    // A board gone while the run waits for its reply ends the wait.
    connect(&window_.comPort(), &serial::ComPort::LineDown, this, [this] { wake(); });
    connect(&window_, &main_form::TMain::pictureFailed, this, [this](PictureFailure failure) {
        failure_ = failure;
        wake();
    });
    // The run decides what follows a failed picture before the next one goes out.
    window_.setHoldAfterFailedPicture(true);
}

HeadlessRun::~HeadlessRun()
{
    window_.setHoldAfterFailedPicture(false);
}

void HeadlessRun::requestStop(const QString& reason)
{
    if (!stop_) {
        stop_ = true;
        stopReason_ = reason;
    }
    window_.AbandonSearch();  // a window chooser left open must not hold the stop up
    wake();
}

void HeadlessRun::wake()
{
    // Queued: the handler that brought the news runs to its end before the run looks again.
    if (loop_)
        QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
}

HeadlessRun::Wait HeadlessRun::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    if (timeoutMs >= 0) {
        connect(&deadline, &QTimer::timeout, this, [this, &timedOut] {
            timedOut = true;
            wake();
        });
        deadline.start(timeoutMs);
    }
    for (;;) {
        if (stop_)
            return Wait::Stopped;
        if (done())
            return Wait::Met;
        if (timedOut)
            return Wait::TimedOut;
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
}

bool HeadlessRun::click(QAbstractButton* button, const QString& step)
{
    dialogs_.setStep(step);
    const int before = dialogs_.shownCount();
    button->click();
    return dialogs_.shownCount() == before;
}

QString HeadlessRun::modeName() const
{
    const Ui::MainForm& f = window_.form();
    for (const QRadioButton* mode : {f.RBOffline, f.RBConnect, f.RBSetting, f.RBAktiv})
        if (mode->isChecked())
            return mode->text();
    return {};
}

QString HeadlessRun::replyOutcome(const QString& fallback) const
{
    if (window_.form().CBSimulation->isChecked())
        return QStringLiteral("Simulation-Mode, no reply needed");
    return QStringLiteral("board replied %1").arg(lastReply_.isEmpty() ? fallback : lastReply_);
}

int HeadlessRun::exec()
{
    if (const int status = prepare(); status || stop_)
        return stop_ ? finish(status) : status;
    if (const int status = openPort())
        return finish(status);
    if (const int status = connectBoard(); status || stop_)
        return finish(status);
    return finish(options_.once ? sendOnce() : automatic());
}

int HeadlessRun::prepare()
{
    Ui::MainForm& f = window_.form();

    // The port as the window's list offers it now.
    window_.RefreshPortList();
    if (f.CB_ComPort->findText(options_.port, Qt::MatchExactly) < 0) {
        err_(QStringLiteral("--port %1: this system has no such port (the list holds COM1 .. COM20 and the ports "
                            "beyond them that the system has)").arg(options_.port));
        return ExitBadArguments;
    }

    const QString load = QStringLiteral("%1 %2").arg(stepName(f.BtnLoad), options_.profile);
    dialogs_.setOpenAnswer(options_.profile);
    lastResult_ = Result::None;
    const bool loaded = click(f.BtnLoad, load);
    dialogs_.setOpenAnswer({});
    if (!loaded)
        return ExitBadArguments;
    if (lastResult_ != Result::FileLoaded) {
        err_(load + QStringLiteral(": ") + main_form::resultText(lastResult_));
        return ExitBadArguments;
    }
    out_(QStringLiteral("%1: %2 (LCD %3 x %4, %5, region %6,%7 - %8,%9)")
             .arg(load, main_form::resultText(Result::FileLoaded), f.LCD_w->text(), f.LCD_h->text(),
                  orientation(f), f.Stretch_xs->text(),
                  f.Stretch_ys->text(), f.Stretch_xe->text(), f.Stretch_ye->text()));

    const QString capture = stepName(f.BtnSearchHandl);
    f.HandlName->setText(options_.task);
    lastWord_ = CaptureWord::Searching;
    click(f.BtnSearchHandl, capture);
    if (stop_)
        return ExitOk;
    if (lastWord_ != CaptureWord::Ok) {
        const QString meaning = captureWordMeaning(lastWord_, options_.task, window_.windowSystem().connected(),
                                                   window_.windowSystem().choiceNote());
        err_(QStringLiteral("%1 '%2': %3 (%4)").arg(capture, options_.task, main_form::captureWordText(lastWord_), meaning));
        return ExitWindowNotCaptured;
    }
    // A portal that casts screens only: the picture is the whole screen, and the log says so.
    const QString whole = window_.windowSystem().wholeScreen(window_.state().TargetWindow)
                              ? QStringLiteral(", ") + QString::fromStdString(window_.windowSystem().choiceNote())
                              : QString();
    out_(QStringLiteral("%1: %2 ('%3', %4 x %5%6)")
             .arg(capture, main_form::captureWordText(CaptureWord::Ok), options_.task, f.Source_w->text(), f.Source_h->text(),
                  whole));

    const QString stretch = stepName(f.BtnStretch);
    lastResult_ = Result::None;
    if (!click(f.BtnStretch, stretch))
        return ExitBadArguments;
    if (window_.state().Stretched <= 0) {
        err_(stretch + QStringLiteral(": ") + main_form::resultText(lastResult_));
        return ExitBadArguments;
    }
    out_(QStringLiteral("%1: OK (region %2,%3 - %4,%5 to %6 x %7)")
             .arg(stretch, f.Stretch_xs->text(), f.Stretch_ys->text(), f.Stretch_xe->text(), f.Stretch_ye->text(),
                  f.LCD_w->text(), f.LCD_h->text()));

    // Port, speed and Simulation-Mode, chosen as in the window's lists.
    f.CB_ComPort->setCurrentIndex(f.CB_ComPort->findText(options_.port));
    if (options_.baud) {
        for (int i = 0; i < int(serial::kSpeedTable.size()); ++i)
            if (serial::kSpeedTable[std::size_t(i)] == *options_.baud)
                f.CB_Baud->setCurrentIndex(i);
    }
    if (options_.simulate)
        f.CBSimulation->setChecked(true);
    return ExitOk;
}

int HeadlessRun::openPort()
{
    Ui::MainForm& f = window_.form();
    const QString device = serial::resolvePort(options_.port);
    const QString step = QStringLiteral("%1 %2 (%3)").arg(stepName(f.BtnOpen), options_.port,
                                                          device.isEmpty() ? QStringLiteral("no device") : device);
    if (!click(f.BtnOpen, step) || !f.LED_Comport->isChecked())
        return ExitPortNotOpened;
    out_(stepName(f.BtnOpen) + QStringLiteral(": ") + window_.portStateText());
    return ExitOk;
}

int HeadlessRun::connectBoard()
{
    Ui::MainForm& f = window_.form();
    const int timeoutMs = kReplyTimeoutSeconds * 1000;

    const QString connection = stepName(f.BtnConnect);
    if (!click(f.BtnConnect, connection) || !f.RBConnect->isChecked()) {
        err_(connection + QStringLiteral(": not possible, ") + window_.guidanceText());
        return ExitFailure;
    }
    out_(connection + QStringLiteral(": ") + modeName());

    const QString search = stepName(f.BtnSearch);
    lastReply_.clear();
    if (!click(f.BtnSearch, search))
        return ExitWriteFailed;
    const auto gone = [this] { return !window_.comPort().Connected(); };
    switch (waitUntil([&f, &gone] { return f.RBSetting->isChecked() || gone(); }, timeoutMs)) {
    case Wait::Stopped:
        return ExitOk;
    case Wait::TimedOut:
        err_(QStringLiteral("%1: no answer from the board within %2 s (the search's reply timeout)")
                 .arg(search).arg(kReplyTimeoutSeconds));
        return ExitNoReply;
    case Wait::Met:
        break;
    }
    if (!f.RBSetting->isChecked()) {
        err_(search + QStringLiteral(": the board went away before it answered"));
        return ExitWriteFailed;
    }
    out_(QStringLiteral("%1: %2, %3").arg(search, replyOutcome(QStringLiteral("LM_SEARCH_OK")), modeName()));

    const QString settings = stepName(f.BtnSendSetting);
    lastReply_.clear();
    lastResult_ = Result::None;
    if (!click(f.BtnSendSetting, settings))
        return ExitWriteFailed;
    const auto answered = [this, &f, &gone] {
        return f.RBAktiv->isChecked() || lastResult_ == Result::SettingsRefused || gone();
    };
    switch (waitUntil(answered, timeoutMs)) {
    case Wait::Stopped:
        return ExitOk;
    case Wait::TimedOut:
        err_(QStringLiteral("%1: no answer from the board within %2 s (the settings' reply timeout)")
                 .arg(settings).arg(kReplyTimeoutSeconds));
        return ExitNoReply;
    case Wait::Met:
        break;
    }
    if (!f.RBAktiv->isChecked() && lastResult_ != Result::SettingsRefused) {
        err_(settings + QStringLiteral(": the board went away before it answered"));
        return ExitWriteFailed;
    }
    if (!f.RBAktiv->isChecked()) {
        err_(QStringLiteral("%1: %2 (board replied %3 to LCD %4 x %5, %6)")
                 .arg(settings, main_form::resultText(Result::SettingsRefused), lastReply_, f.LCD_w->text(), f.LCD_h->text(),
                      orientation(f)));
        return ExitSettingsRefused;
    }
    out_(QStringLiteral("%1: %2, %3").arg(settings, replyOutcome(QStringLiteral("LM_AKTIVE_OK")), modeName()));
    return ExitOk;
}

int HeadlessRun::sendOnce()
{
    Ui::MainForm& f = window_.form();
    const QString step = stepName(f.BtnSendOne);
    const std::uint64_t before = stats_.frames();
    lastResult_ = Result::None;
    failure_.reset();
    const bool quiet = click(f.BtnSendOne, step);
    if (failure_ == PictureFailure::Cancelled) {
        // The stop that cut the write short is delivered now.
        waitUntil([] { return false; }, kReopenMs);
        return ExitOk;
    }
    if (!quiet)
        return ExitWriteFailed;
    if (stats_.frames() == before) {
        const QString why = main_form::resultText(lastResult_);
        err_(step + QStringLiteral(": ") + (why.isEmpty() ? QStringLiteral("nothing to send") : why));
        // Every other refusal comes from the profile's LCD size.
        return lastResult_ == Result::ComportClosed ? ExitWriteFailed : ExitBadArguments;
    }
    out_(f.CBSimulation->isChecked()
             ? QStringLiteral("%1: %2 bytes, nothing written (Simulation-Mode)").arg(step).arg(lastFrameBytes_)
             : QStringLiteral("%1: %2 bytes sent").arg(step).arg(lastFrameBytes_));
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    for (const QString& line : f.SendTime->toolTip().split(lineBreaks, Qt::SkipEmptyParts))
        out_(line);
    out_(QStringLiteral("total=%1 %2").arg(f.SendTime->text(), f.Label12->text()));
    return ExitOk;
}


int HeadlessRun::finish(int status)
{
    Ui::MainForm& f = window_.form();
    if (stop_ && !stopReported_)
        out_(QStringLiteral("stopped by %1").arg(stopReason_));
    if (f.LED_Comport->isChecked()) {
        // "close" lets a frame on its way end whole first.
        click(f.BtnClose, stepName(f.BtnClose));
        out_(stepName(f.BtnClose) + QStringLiteral(": ") + window_.portStateText());
    }
    return status;
}

}  // namespace headless