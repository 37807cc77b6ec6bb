#pragma once
// The workflow without the window: the main window's own handlers, clicked in the order a user
// would click them, with the window never shown. Each step's outcome is one line on the output;
// a failure is one line on the error output and ends the run with its ExitStatus.
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "base/MonotonicClock.h"
#include "app/headless/CommandLine.h"
#include "app/headless/ConsoleDialogs.h"
#include "app/headless/RunStatistics.h"
#include "main_form/FormTexts.h"
#include "main_form/TMain.h"

class QAbstractButton;
class QEventLoop;

namespace headless {

class HeadlessRun : public QObject {
    Q_OBJECT
public:
    // `window` must use `dialogs` as its dialogs seam.
    HeadlessRun(const RunOptions& options, main_form::TMain& window, ConsoleDialogs& dialogs, LineSink out,
                LineSink err, base::MillisecondClock clock = {});
    ~HeadlessRun() override;

    // Runs to the end; returns the ExitStatus.
    int exec();

    // Ends the run as soon as the step in progress allows, with status 0 (SIGINT, SIGTERM,
    // SIGHUP).
    void requestStop(const QString& reason);

private:
    // The pause before the port is opened again after a write that was cut short or a lost board.
    static constexpr int kReopenMs = 1000;

    enum class Wait { Met, TimedOut, Stopped };
    // Lets events run until `done` holds, `timeoutMs` has passed (< 0: no limit) or a stop
    // was asked for.
    Wait waitUntil(const std::function<bool()>& done, int timeoutMs);
    void wake();

    // Clicks `button` as the step `step`; false when a box was shown meanwhile.
    bool click(QAbstractButton* button, const QString& step);

    int prepare();
    int openPort();
    int connectBoard();
    int sendOnce();
    int automatic();  // this and the two below: HeadlessAutomaticMode.cpp
    // Waits for the port to open again, then searches and sends the settings; ExitOk to go on.
    int reconnect();
    // After a stalled write: until the board has the owed rest of its frame (true), a stop was
    // asked for (true, stop_ set) or the device went away (false, its line printed).
    bool waitForBoardToRead();
    int finish(int status);

    QString modeName() const;
    QString replyOutcome(const QString& fallback) const;

    RunOptions options_;
    main_form::TMain& window_;
    ConsoleDialogs& dialogs_;
    LineSink out_;
    LineSink err_;
    base::MillisecondClock clock_;
    RunStatistics stats_;
    QEventLoop* loop_ = nullptr;
    QString lastReply_;
    QString stopReason_;
    bool stop_ = false;
    bool stopReported_ = false;
    // The window's outcomes, as it reported them.
    main_form::Result lastResult_ = main_form::Result::None;
    main_form::CaptureWord lastWord_ = main_form::CaptureWord::Searching;
    std::optional<main_form::PictureFailure> failure_;
    bool boardStill_ = false;  // a stalled board is waited for; its next frame says it reads again
    qint64 lastFrameBytes_ = 0;
};

}  // namespace headless
