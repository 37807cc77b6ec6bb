#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <cstdlib>

#include "base/PrecTimer.h"
#include "imaging/FrameRedo.h"
#include "imaging/Rgb565.h"
#include "main_form/ChangedFrames.h"
#include "main_form/TMain.h"
#include "serial/ComPort.h"
#include "serial/FrameWriter.h"
#include "main_form/PicturePipeline.h"
#include "main_form/TimingReport.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

namespace main_form {

void TMain::SendFrame()
{
    writeFrame(false);
}

void TMain::writeFrame(bool onWriter)
{
    // 64-bit so that absurd sizes cannot wrap into an acceptable length; a negative side is an
    // empty frame (two negative sides must not multiply into a positive length).
    const std::int32_t w = fieldInt(ui_->LCD_w);
    const std::int32_t h = fieldInt(ui_->LCD_h);
    const std::int64_t n = imaging::rgb565FrameLength(w, h);
    if (n > base::FrameBufferSize) {
        showResult(Result::SizeTooLarge);
    } else if (!ui_->LED_Comport->isChecked()) {
        showResult(Result::ComportClosed);
    } else {
        ui_->Led_TX->setChecked(true);
        // An empty or negative frame has nothing to send.
        if (!ui_->CBSimulation->isChecked() && n > 0) {
            if (onWriter && frameWriter_->CanStart()) {
                startFrameWrite(n);  // frameSent once it has been written
                endSinglePicture();
                return;
            }
            finishFrameWrite();  // the line takes one frame at a time
            comPort_->Write(state_.FrameBuffer.data(), n);
        }
        emit frameSent(n);
    }
    endSinglePicture();
}

void TMain::startFrameWrite(qint64 bytes)
{
    frameWriter_->Start(reinterpret_cast<const char*>(state_.FrameBuffer.data()), bytes);
    frameBytes_ = bytes;
    frameWriting_ = true;
}

bool TMain::frameBeingWritten() const
{
    return frameWriting_;
}

bool TMain::frameOnItsWay() const
{
    return frameWriting_ && !frameWriter_->Ended();
}

void TMain::waitForFrameInProgress()
{
    if (!frameWriting_ || waitingForFrame_)
        return;
    waitingForFrame_ = true;
    // Where the port tells progress only at a write's end, the write's own stall bound ends it.
    const bool live = serial::ComPort::WriteProgressLive();
    std::int64_t progress = comPort_->WriteProgress();
    QElapsedTimer still;
    still.start();
    while (frameOnItsWay()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        connect(frameWriter_.get(), &serial::FrameWriter::ended, &loop, &QEventLoop::quit);
        loop.exec();
        const std::int64_t now = comPort_->WriteProgress();
        if (now != progress) {
            progress = now;
            still.restart();
        } else if (live && still.elapsed() >= kFrameStillMs) {
            break;
        }
    }
    // Ended: the tick's end, as always (its announcement may still be on its way).
    if (frameWriting_ && frameWriter_->Ended())
        finishFrameWrite();
    else
        abandonFrameWrite();
    waitingForFrame_ = false;
    if (closeAfterWait_) {
        closeAfterWait_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TMain::bookFrameWrite()
{
    if (!frameWriting_)
        return;
    frameWriting_ = false;
    // Ended by the port itself (a close or an open during it): cut short, nothing to report.
    if (!frameWriter_->Busy()) {
        pipelineBusy_ = false;
        return;
    }
    FrameOutcome outcome;
    outcome.bytes = frameBytes_;
    try {
        frameWriter_->Finish();
    } catch (const std::exception& e) {
        outcome.failed = true;
        outcome.failure = failureOf(e);
        outcome.message = QString::fromUtf8(e.what());
        // Decided before any later tick can start.
        held_ = holdAfterFailure_;
    }
    pipelineBusy_ = false;
    frameOutcome_ = outcome;
}

void TMain::reportFrameWrite()
{
    if (!frameOutcome_)
        return;
    const FrameOutcome outcome = *frameOutcome_;
    frameOutcome_.reset();
    if (!outcome.failed) {
        emit frameSent(outcome.bytes);
        tickFailure_.clear();
        return;
    }
    // As a tick that failed in its own handler: no tick starts while its box is open.
    const bool busy = pipelineBusy_;
    pipelineBusy_ = true;
    tickFailed(outcome.failure, outcome.message);
    pipelineBusy_ = busy;
}

void TMain::finishFrameWrite()
{
    bookFrameWrite();
    reportFrameWrite();
}

void TMain::abandonFrameWrite()
{
    if (!frameWriting_)
        return;
    frameWriting_ = false;
    frameWriter_->Abandon();
    pipelineBusy_ = false;
    tickOwed_ = false;
}

void TMain::endSinglePicture()
{
    if (ui_->RBAktiv->isChecked() && state_.SendState == base::ssSingle) {
        state_.SendState = base::ssIdle;
        ui_->BtnSendOne->setEnabled(true);
        ui_->BtnSendCyclic->setEnabled(true);
    }
}

// The window's side of one picture: its handlers and flags, for the one pipeline.
class TMain::FormPicture final : public main_form::PictureStages {
public:
    enum Kind { Single, Tick };
    FormPicture(TMain& window, Kind kind) : w_(window), kind_(kind) {}

    void capture() override { w_.CaptureWindow(w_.state_.TargetWindow); }
    // A change that misses the region leaves the frame as it is: it is sent again unscaled.
    // One that meets only some rows of it has only the LCD rows they show made again.
    void stretch() override
    {
        reuse_ = w_.frameStillCurrent();
        someRows_ = !reuse_ && w_.frameRowsToRedo(rowsRegion_, firstRow_, endRow_);
        if (someRows_)
            w_.StretchRows(rowsRegion_, firstRow_, endRow_);
        else if (!reuse_)
            w_.StretchToLcd();
    }
    void encode() override
    {
        w_.finishFrameWrite();  // the frame buffer is not touched while it is being written
        if (reuse_)
            return;
        if (someRows_)
            w_.encodeRows(firstRow_, endRow_);
        else
            w_.encodeFrame();
        w_.rememberFrame();
    }
    // Ends a single picture by its last step; a tick's frame is written on the writer's thread.
    void send() override
    {
        if (kind_ != Tick)
            w_.SendFrame();
        else if (!w_.unchangedFrameHeldBack())
            w_.writeFrame(true);
    }
    bool captured() const override { return w_.state_.Captured > 0; }
    bool stretched() const override { return w_.state_.Stretched > 0; }
    bool encoded() const override { return w_.state_.Encoded > 0; }

    void nothingToSend() override
    {
        // A single picture without a frame ends here, whatever the mode.
        if (kind_ != Single)
            return;
        w_.state_.SendState = base::ssIdle;
        w_.ui_->BtnSendOne->setEnabled(true);
        w_.ui_->BtnSendCyclic->setEnabled(true);
    }

private:
    TMain& w_;
    Kind kind_;
    bool reuse_ = false;
    bool someRows_ = false;
    imaging::Region rowsRegion_;
    int firstRow_ = 0, endRow_ = 0;
};

bool TMain::frameMatchesMemo(FrameMemo& now)
{
    if (!frameMemo_.valid || captured_.sinceScaledAll() || state_.Encoded <= 0 || state_.Stretched <= 0
        || !captured_.shownBy(*ui_->Source_Image))
        return false;
    try {
        now.region = regionFields();
        now.lw = fieldInt(ui_->LCD_w);
        now.lh = fieldInt(ui_->LCD_h);
    } catch (const std::exception&) {
        return false;  // the stretch reports it
    }
    now.portrait = ui_->RBPortrait->isChecked();
    return now.region == frameMemo_.region && now.lw == frameMemo_.lw && now.lh == frameMemo_.lh
           && now.portrait == frameMemo_.portrait;
}

namespace {

imaging::PixelRect pixelsOf(const QRect& r)
{
    return r.isEmpty() ? imaging::PixelRect{} : imaging::PixelRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

}  // namespace

bool TMain::frameStillCurrent()
{
    FrameMemo now;
    if (!frameMatchesMemo(now) || imaging::changeMeetsRegion(now.region, pixelsOf(captured_.sinceScaled())))
        return false;
    captured_.scaledCaughtUp();  // it missed: the frame still fits the picture
    return true;
}

bool TMain::frameRowsToRedo(imaging::Region& region, int& firstRow, int& endRow)
{
    FrameMemo now;
    if (!frameMatchesMemo(now) || now.lw <= 0 || state_.LcdBitmap.size() != QSize(now.lw, now.lh)
        || state_.LcdBitmap.format() != QImage::Format_BGR888)
        return false;
    const std::optional<imaging::RowsToRedo> redo =
        imaging::lcdRowsToRedo(now.region, now.lh, pixelsOf(captured_.sinceScaled()));
    if (!redo)
        return false;
    region = redo->region;
    firstRow = redo->firstRow;
    endRow = redo->endRow;
    return true;
}

void TMain::rememberFrame()
{
    frameMemo_.valid = false;
    if (!encodeOk_ || !scaledOk_ || state_.Stretched <= 0)
        return;
    frameMemo_.region = regionFields();
    frameMemo_.lw = fieldInt(ui_->LCD_w);
    frameMemo_.lh = fieldInt(ui_->LCD_h);
    frameMemo_.portrait = ui_->RBPortrait->isChecked();
    frameMemo_.valid = true;
    captured_.scaledCaughtUp();
}

void TMain::encodeFrame()
{
    if (ui_->RBPortrait->isChecked())
        EncodePortrait();
    else
        EncodeLandscape();
}

void TMain::BtnSendOneClick()
{
    // A tick's frame still on its way goes first, whole; its time is not this picture's.
    finishFrameWrite();
    showResult(Result::None);
    ui_->BtnSendOne->setEnabled(false);
    ui_->BtnSendCyclic->setEnabled(false);
    state_.SendState = base::ssSingle;
    main_form::PictureTimes times;
    try {
        FormPicture picture(*this, FormPicture::Single);
        times = main_form::runPicture(picture, &clock_);
    } catch (const std::exception& e) {
        // A failed write (or any other error) ends the picture like a normal end, so the
        // send buttons stay usable.
        emit pictureFailed(failureOf(e));
        reportError(e);
        endSinglePicture();
        return;
    }
    const QLocale locale;
    ui_->SendTime->setToolTip(main_form::timingHint(times, locale));
    const main_form::TimingTotal total = main_form::timingTotal(times.sum, locale);
    ui_->SendTime->setText(total.text);
    ui_->Label12->setText(total.unit);
}

void TMain::BtnSendCyclicClick()
{
    QCoreApplication::processEvents();
    if (state_.SendState == base::ssIdle) {
        showResult(Result::AutomaticRunning);
        ui_->BtnSendOne->setEnabled(false);
        ui_->BtnSendCyclic->setText(QStringLiteral("stop automatic-mode [running...]"));
        state_.SendState = base::ssAutomatic;
        held_ = false;
        tickOwed_ = false;
        if (changedFrames_)
            changedFrames_->forget();
        tickFailure_.clear();
        ui_->CBCyclic->setChecked(true);
    } else if (state_.SendState == base::ssAutomatic) {
        showResult(Result::None);
        ui_->BtnSendOne->setEnabled(true);
        endAutomaticMode();
    }
}

void TMain::CBCyclicClick()
{
    QCoreApplication::processEvents();
    if (ui_->CBCyclic->isChecked()) {
        ui_->Cyclic_Time->setEnabled(false);
        timerCyclic_->setInterval(fieldInt(ui_->Cyclic_Time));
        timerCyclic_->setPeriodic(true);
        timerCyclic_->setEnabled(true);
    } else {
        timerCyclic_->setPeriodic(false);
        timerCyclic_->setEnabled(false);
        ui_->Cyclic_Time->setEnabled(true);
    }
}

bool TMain::automaticModeWanted() const
{
    // While a close lets the frame in progress end, no other frame may start behind it.
    return !destroyed_ && !waitingForFrame_ && ui_->CBCyclic->isChecked() && state_.SendState == base::ssAutomatic;
}

void TMain::TimerCyclicTimer()
{
    // A failed picture that waits to be acted on holds the ticks: the owed rest of a stalled
    // frame must not go out again before that.
    if (!automaticModeWanted() || held_)
        return;
    // At most one picture in progress, its frame's write included. A tick that falls due
    // meanwhile is owed: one picture follows once the write is over (runOwedTick), however
    // many fell due, so the line never waits for the next period.
    if (pipelineBusy_) {
        tickOwed_ = true;
        return;
    }
    pipelineBusy_ = true;
    // Over when this returns, unless its frame is still being written (bookFrameWrite ends it then).
    struct EndOfTick {
        TMain& w;
        ~EndOfTick()
        {
            if (!w.frameWriting_)
                w.pipelineBusy_ = false;
        }
    } endOfTick{*this};
    QCoreApplication::processEvents();
    // A stop handled just now (button, Offline-Mode, close, the board's stop) wins: no
    // frame goes out after it.
    if (!automaticModeWanted() || held_)
        return;
    tickOwed_ = false;  // this picture is taken after every tick so far
    try {
        FormPicture picture(*this, FormPicture::Tick);
        main_form::runPicture(picture);
        if (!frameWriting_)
            tickFailure_.clear();
    } catch (const std::exception& e) {
        // Automatic mode goes on and the next tick tries again.
        const PictureFailure failure = failureOf(e);
        held_ = holdAfterFailure_;
        tickFailed(failure, QString::fromUtf8(e.what()));
    }
}

void TMain::runOwedTick()
{
    if (!tickOwed_ || pipelineBusy_)
        return;
    tickOwed_ = false;
    // As a tick of its own: a stop or a click waiting now is handled first and wins.
    TimerCyclicTimer();
}

void TMain::setSendChangedOnly(bool on)
{
    if (!on)
        changedFrames_.reset();
    else if (!changedFrames_)
        changedFrames_ = std::make_unique<ChangedFrames>(std::size_t(base::FrameBufferSize));
}

bool TMain::unchangedFrameHeldBack()
{
    if (!changedFrames_ || !ui_->LED_Comport->isChecked())
        return false;
    const std::int64_t n = imaging::rgb565FrameLength(fieldInt(ui_->LCD_w), fieldInt(ui_->LCD_h));
    // A frame that cannot go out is left to writeFrame, which says why.
    if (n <= 0 || n > base::FrameBufferSize)
        return false;
    return !changedFrames_->admit(state_.FrameBuffer.data(), n, clock_());
}

void TMain::tickFailed(PictureFailure failure, const QString& message)
{
    emit pictureFailed(failure);
    if (failure == PictureFailure::Cancelled)
        return;
    // The same failure again and again (a pulled cable) is shown once, so the stop button
    // stays reachable.
    if (message != tickFailure_) {
        tickFailure_ = message;
        dialogs_->showError(message);
    }
}

}  // namespace main_form
