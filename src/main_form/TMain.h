#pragma once
// The main window. Its controls come from MainForm.ui (object names are the control names);
// its member definitions are split by subsystem: TMain.cpp (start-up, modes, guidance),
// TMainCapture.cpp, TMainImaging.cpp, TMainMouse.cpp, TMainLink.cpp, TMainTransmission.cpp,
// TMainSettings.cpp.
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Dialogs.h"
#include "base/MonotonicClock.h"
#include "base/ProgramState.h"
#include "capture/WindowSystem.h"
#include "imaging/AreaResampler.h"
#include "main_form/FormTexts.h"
#include "main_form/Guidance.h"
#include "widgets/CapturedFrame.h"

class QLabel;
class QLineEdit;
namespace Ui {
class MainForm;
}
namespace base {
class PrecTimer;
}
namespace serial {
class ComPort;
class FrameWriter;
}

namespace main_form {

class ChangedFrames;

// What the window needs from outside; every member may be left empty for the real one.
// How a picture failed, as its error said.
enum class PictureFailure {
    Stalled,    // the board took nothing for the write timeout; the port is still there
    Gone,       // the device went away (a hang-up, a pulled cable)
    Cancelled,  // a stop was asked for while the write waited; nothing is shown for it
    Other,      // any other error (a write error, a field that is not a number, ...)
};

// Scales `region` of a picture onto the whole of an LCD picture; false when it cannot, having
// written nothing.
using RegionScaler =
    std::function<bool(const imaging::ConstBgrView&, const imaging::Region&, const imaging::BgrView&)>;

struct TMainDeps {
    std::unique_ptr<capture::WindowSystem> windows;  // empty: the platform's window system
    base::Dialogs* dialogs = nullptr;                // empty: real message boxes and dialogs
    base::MillisecondClock clock;                    // empty: the monotonic clock
    RegionScaler scale;                              // empty: the area resampler
};

class EventLoopWait;

class TMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TMain(TMainDeps deps = {}, QWidget* parent = nullptr);
    ~TMain() override;

    // For tests and tools: the controls, the state and the components.
    Ui::MainForm& form() { return *ui_; }
    base::ProgramState& state() { return state_; }
    serial::ComPort& comPort() { return *comPort_; }
    base::PrecTimer& timerCyclic() { return *timerCyclic_; }
    base::PrecTimer& timerLedOff() { return *timerLedOff_; }
    capture::WindowSystem& windowSystem() { return *windows_; }
    // The last capture failed because the window is minimised or shaded for the moment.
    bool capturePassing() const { return capturePassing_; }

    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    // Status panel 4, the capture status field: written by name, reported by the signals below.
    void showResult(Result result);
    void showCaptureWord(CaptureWord word);
    // What status panels 0 and 3 show now, from the port and the workflow.
    QString portStateText() const;
    QString guidanceText() const;

    // A run without the window acts on a failed picture of automatic mode before the next one:
    // with this set, the ticks after a failure send nothing until resumeAutomaticMode() or a new
    // start of automatic mode. The window shows its error box instead, which waits for the user.
    void setHoldAfterFailedPicture(bool hold) { holdAfterFailure_ = hold; }
    void resumeAutomaticMode() { held_ = false; }
    bool automaticModeHeld() const { return held_; }
    // After a stalled write, with the board still there: hands it the owed rest of the frame,
    // waiting at most `waitMs` for it to read. True once nothing is owed; false while the board
    // still takes nothing; throws when the device went away or a stop was asked for.
    bool finishOwedFrame(int waitMs);
    // A tick's frame is being written on the writer's thread (or written and not yet booked).
    bool frameBeingWritten() const;
    // Automatic mode sends only frames that differ from the last one sent, and one in any case
    // every ChangedFrames::kRefreshMs (a run without the window asks for it; the window sends
    // every frame).
    void setSendChangedOnly(bool on);
    // Lets events run until the tick's frame being written has ended (booked and reported as
    // the tick's end), so that the board gets it whole; a write that stands still for
    // kFrameStillMs is cut short instead. Before the port closes.
    void waitForFrameInProgress();
    static constexpr int kFrameStillMs = 400;

    // ---- start-up, modes and guidance (TMain.cpp)
    void FormCreate();
    void FormDestroy();
    void UpdateGuidance();
    void EnableSettingsControls(bool enable);
    void RBOfflineClick();
    void BtnConnectClick();
    void CBVisible1Click();
    void CBVisible2Click();

    // ---- window lookup and capture (TMainCapture.cpp)
    void BtnSearchHandlClick();
    // Gives up the search in progress (a window system's dialog is closed): it ends with
    // "not found". Nothing happens when no search runs.
    void AbandonSearch();
    void CaptureWindow(capture::WindowHandle window);
    void ShowCapture();
    void ClampRegionEnd();
    // The capture preview's picture made whole, where the last capture left parts of it with
    // the window system: before the whole picture is looked at or read.
    void completeCapture();

    // ---- clamping, scaling, encoding (TMainImaging.cpp)
    void ClampRegion();
    void StretchToLcd();
    void BtnStretchClick();
    void EncodePortrait();
    void EncodeLandscape();

    // ---- region selection by mouse (TMainMouse.cpp)
    void Source_ImageMouseDown(Qt::MouseButton button, int x, int y);
    void Source_ImageMouseMove(int x, int y, bool leftButtonDown);
    void RB1to1Click();
    void RBCompleteClick();

    // ---- serial port and command protocol (TMainLink.cpp)
    // CB_ComPort: COM1 .. COM20, then the ports beyond them the system has now; the selected
    // item stays selected while it is there. Runs whenever the list opens.
    void RefreshPortList();
    void BtnOpenClick();
    void BtnCloseClick();
    void TimerLedOffTimer();
    void SendCommand(const QString& text);
    void BtnSearchClick();
    void BtnSendSettingClick();
    void ComPortRxChar();
    void HandleReply(const QString& line);

    // ---- frame transmission and automatic mode (TMainTransmission.cpp)
    void SendFrame();
    void BtnSendOneClick();
    void BtnSendCyclicClick();
    void CBCyclicClick();
    void TimerCyclicTimer();

    // ---- settings file (TMainSettings.cpp)
    void BtnSaveClick();
    void BtnLoadClick();

    // Runs a handler; an error it throws goes to the error box and the program goes on.
    template <typename F>
    void guarded(F&& handler);

signals:
    // A frame went to the port (in Simulation-Mode: would have gone); `bytes` is its length.
    void frameSent(qint64 bytes);
    // A complete reply line from the board, before it is acted on.
    void replyReceived(const QString& line);
    // Status panel 4 or HandlNr was written (also with an unchanged text).
    void resultShown(main_form::Result result);
    void captureWordShown(main_form::CaptureWord word);
    // A capture of the target succeeded after the one before it had failed: the window is back
    // (HandlNr keeps the error word until the next search).
    void captureBack();
    // A single picture or a tick of automatic mode ended in an error, before its box.
    void pictureFailed(main_form::PictureFailure failure);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectHandlers();
    // The mode: the checked one of RBOffline, RBConnect, RBSetting, RBAktiv.
    base::Mode currentMode() const;
    // Setting-Mode or Capture-Mode, reached by the board's reply or simulated.
    void enterMode(base::Mode mode);
    void applyModeButtons(const ModeControls& controls);
    void buildStatusBar();
    // The three steps every stop of automatic mode shares: caption, state, timer.
    void endAutomaticMode();
    // Field text to integer; throws base::ConversionError with the user's message.
    static std::int32_t fieldInt(const QLineEdit* field);
    // The region's four fields; throws as fieldInt does.
    imaging::Region regionFields() const;
    // Per-subsystem setup called once from the constructor.
    void setupLink();
    // The error box for a handler's error; nothing for a write cut short by a stop.
    void reportError(const std::exception& error);
    static PictureFailure failureOf(const std::exception& error);

    std::unique_ptr<Ui::MainForm> ui_;
    base::ProgramState state_;
    std::unique_ptr<capture::WindowSystem> windows_;
    std::unique_ptr<base::Dialogs> ownDialogs_;
    base::Dialogs* dialogs_ = nullptr;
    base::MillisecondClock clock_;
    serial::ComPort* comPort_ = nullptr;
    base::PrecTimer* timerCyclic_ = nullptr;
    base::PrecTimer* timerLedOff_ = nullptr;
    QLabel* panels_[5] = {};
    QString portState_;  // status panel 0
    bool destroyed_ = false;

    // ---- capture private state (TMainCapture.cpp)
    EventLoopWait* searchWait_ = nullptr;  // the running search's wait for a dialog; nullptr: none
    // FindTopWindow with the window's events running while a dialog of the window system waits.
    capture::WindowHandle findWindow(std::string_view titlePart);
    // What a capture needs at once (the rest stays with the window system until looked at).
    void wantedOf(capture::PixelTarget& target);
    // The last capture, as the capture preview shows it and the scaling reads it.
    widgets::CapturedFrame captured_;
    bool captureFailed_ = false;  // the last capture of the target failed
    bool capturePassing_ = false;

    // ---- imaging private state (TMainImaging.cpp)
    imaging::AreaResampler resampler_;  // keeps its tables between pictures
    RegionScaler scale_;               // empty: resampler_
    bool scaleRegion(const imaging::ConstBgrView& source, const imaging::Region& region,
                     const imaging::BgrView& destination);
    bool scaledOk_ = false;            // the last stretch wrote LcdBitmap from the fields as they are
    bool encodeOk_ = false;            // the last encoding wrote FrameBuffer
    // What the frame in FrameBuffer was made from, while nothing else has scaled or encoded.
    struct FrameMemo {
        bool valid = false;
        imaging::Region region;
        int lw = 0, lh = 0;
        bool portrait = true;
    };
    FrameMemo frameMemo_;

    // ---- link private state (TMainLink.cpp)

    // ---- transmission private state (TMainTransmission.cpp)
    class FormPicture;
    void endSinglePicture();
    // EncodePortrait or EncodeLandscape, by the orientation.
    void encodeFrame();
    bool automaticModeWanted() const;
    // The picture owed to ticks that fell due while one was in progress, once that one is over.
    void runOwedTick();
    // With only changed frames wanted: this tick's frame equals the last one sent, so it stays.
    bool unchangedFrameHeldBack();
    // The frame in FrameBuffer is what scaling and encoding would make again now: the same
    // region, size and orientation, and the preview changed only outside the region.
    bool frameStillCurrent();
    bool frameMatchesMemo(FrameMemo& now);  // same region, size, orientation as the frame's
    void rememberFrame();
    // The frame differs from what scaling and encoding would make now only in LCD rows
    // [firstRow, endRow), which `region` (part of the whole one) covers; false: redo it all.
    bool frameRowsToRedo(imaging::Region& region, int& firstRow, int& endRow);
    void StretchRows(const imaging::Region& region, int firstRow, int endRow);
    void encodeRows(int firstRow, int endRow);
    // What scaling reads of the capture, and `region` as it lies there; `converted` keeps a
    // converted copy alive.
    imaging::ConstBgrView stretchSource(imaging::Region& region, QImage& converted);
    // A tick's frame goes to the port on the writer's thread while the window goes on; the tick
    // is over only once the write has been booked.
    void writeFrame(bool onWriter);
    void startFrameWrite(qint64 bytes);
    // Waits for the tick's frame in progress, books it and reports it as the tick's end.
    void finishFrameWrite();
    void bookFrameWrite();
    void reportFrameWrite();
    // Before the port closes: the frame in progress is cut short and nothing is reported.
    void abandonFrameWrite();
    void tickFailed(PictureFailure failure, const QString& message);
    // The frame's bytes are still going out on the writer's thread.
    bool frameOnItsWay() const;
    std::unique_ptr<serial::FrameWriter> frameWriter_;
    bool waitingForFrame_ = false;  // waitForFrameInProgress() runs
    bool closeAfterWait_ = false;   // the window was asked to close meanwhile
    bool firstCommandPending_ = false;  // no command since the port opened
    qint64 frameBytes_ = 0;        // the length of the tick's frame being written
    bool frameWriting_ = false;    // started and not yet booked
    struct FrameOutcome {
        qint64 bytes = 0;
        bool failed = false;
        PictureFailure failure = PictureFailure::Other;
        QString message;
    };
    std::optional<FrameOutcome> frameOutcome_;  // booked, not yet reported
    bool pipelineBusy_ = false;  // a tick's picture is in progress, its frame's write included
    bool tickOwed_ = false;      // a tick fell due after that picture's capture
    std::unique_ptr<ChangedFrames> changedFrames_;  // empty: every frame goes out
    bool holdAfterFailure_ = false;
    bool held_ = false;          // a failed tick waits to be acted on
    QString tickFailure_;        // the last failure of automatic mode, shown once
};

template <typename F>
void TMain::guarded(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        reportError(e);
    }
}

}  // namespace main_form
