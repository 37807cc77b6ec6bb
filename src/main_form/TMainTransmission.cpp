#include <QCoreApplication>
#include <QLocale>

#include "base/PrecTimer.h"
#include "imaging/Rgb565.h"
#include "main_form/TMain.h"
#include "serial/ComPort.h"
#include "serial/PicturePipeline.h"
#include "serial/TimingReport.h"
#include "ui_MainForm.h"

namespace main_form {

namespace {

// Sets a flag for the lifetime of a scope.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

void TMain::SendFrame()
{
    // 64-bit so that absurd sizes cannot wrap into an acceptable length; a negative side is an
    // empty frame (two negative sides must not multiply into a positive length).
    const std::int32_t w = fieldInt(ui->LCD_w);
    const std::int32_t h = fieldInt(ui->LCD_h);
    const std::int64_t n = imaging::rgb565FrameLength(w, h);
    if (n > base::FrameBufferSize) {
        setPanelText(4, QStringLiteral("Error : size to large"));
    } else if (!ui->LED_Comport->isChecked()) {
        setPanelText(4, QStringLiteral("Error : comport closed"));
    } else {
        ui->Led_TX->setChecked(true);
        // An empty or negative frame has nothing to send.
        if (!ui->CBSimulation->isChecked() && n > 0)
            ComPort->Write(S.FrameBuffer.data(), n);
        emit frameSent(n);
    }
    endSinglePicture();
}

void TMain::endSinglePicture()
{
    if (ui->RBAktiv->isChecked() && S.SendState == base::ssSingle) {
        S.SendState = base::ssIdle;
        ui->BtnSendOne->setEnabled(true);
        ui->BtnSendCyclic->setEnabled(true);
    }
}

// The window's side of one picture: its handlers and flags, for the one pipeline.
class TMain::FormPicture final : public serial::PictureStages {
public:
    enum Kind { Single, Tick };
    FormPicture(TMain& window, Kind kind) : w_(window), kind_(kind) {}

    void capture() override { w_.CaptureWindow(w_.S.TargetWindow); }
    // A change that misses the region leaves the frame as it is: it is sent again unscaled.
    void stretch() override
    {
        reuse_ = w_.frameStillCurrent();
        if (!reuse_)
            w_.StretchToLcd();
    }
    void encode() override
    {
        if (reuse_)
            return;
        w_.encodeFrame();
        w_.rememberFrame();
    }
    void send() override { w_.SendFrame(); }  // ends a single picture by its last step
    bool captured() const override { return w_.S.Captured > 0; }
    bool stretched() const override { return w_.S.Stretched > 0; }
    bool encoded() const override { return w_.S.Encoded > 0; }

    void nothingToSend() override
    {
        // A single picture without a frame ends here, whatever the mode.
        if (kind_ != Single)
            return;
        w_.S.SendState = base::ssIdle;
        w_.ui->BtnSendOne->setEnabled(true);
        w_.ui->BtnSendCyclic->setEnabled(true);
    }

private:
    TMain& w_;
    Kind kind_;
    bool reuse_ = false;
};

bool TMain::frameStillCurrent()
{
    if (!frameMemo_.valid || pictureChangeAll_ || S.Encoded <= 0 || S.Stretched <= 0
        || ui->Source_Image->pictureSerial() != shownSerial_)
        return false;
    FrameMemo now;
    try {
        now.region = {fieldInt(ui->Stretch_xs), fieldInt(ui->Stretch_ys), fieldInt(ui->Stretch_xe),
                      fieldInt(ui->Stretch_ye)};
        now.lw = fieldInt(ui->LCD_w);
        now.lh = fieldInt(ui->LCD_h);
    } catch (const std::exception&) {
        return false;  // the stretch reports it
    }
    now.portrait = ui->RBPortrait->isChecked();
    if (now.region != frameMemo_.region || now.lw != frameMemo_.lw || now.lh != frameMemo_.lh
        || now.portrait != frameMemo_.portrait)
        return false;
    const imaging::Region& r = now.region;
    const QRect read(QPoint(std::min(r.xs, r.xe), std::min(r.ys, r.ye)),
                     QPoint(std::max(r.xs, r.xe) - 1, std::max(r.ys, r.ye) - 1));
    if (read.isValid() && pictureChange_.intersects(read))
        return false;
    pictureChange_ = QRect();  // it missed: the frame still fits the picture
    return true;
}

void TMain::rememberFrame()
{
    frameMemo_.valid = false;
    if (!encodeOk_ || S.Stretched <= 0)
        return;
    frameMemo_.region = {fieldInt(ui->Stretch_xs), fieldInt(ui->Stretch_ys), fieldInt(ui->Stretch_xe),
                         fieldInt(ui->Stretch_ye)};
    frameMemo_.lw = fieldInt(ui->LCD_w);
    frameMemo_.lh = fieldInt(ui->LCD_h);
    frameMemo_.portrait = ui->RBPortrait->isChecked();
    frameMemo_.valid = true;
    pictureChange_ = QRect();
    pictureChangeAll_ = false;
}

void TMain::encodeFrame()
{
    if (ui->RBPortrait->isChecked())
        EncodePortrait();
    else
        EncodeLandscape();
}

void TMain::BtnSendOneClick()
{
    setPanelText(4, QString());
    ui->BtnSendOne->setEnabled(false);
    ui->BtnSendCyclic->setEnabled(false);
    S.SendState = base::ssSingle;
    serial::PictureTimes times;
    try {
        FormPicture picture(*this, FormPicture::Single);
        times = serial::runPicture(picture, &clock_);
    } catch (const std::exception& e) {
        // A failed write (or any other error) ends the picture like a normal end, so the
        // send buttons stay usable.
        dialogs_->showError(QString::fromUtf8(e.what()));
        endSinglePicture();
        return;
    }
    const QLocale locale;
    ui->SendTime->setToolTip(serial::timingHint(times, locale));
    const serial::TimingTotal total = serial::timingTotal(times.sum, locale);
    ui->SendTime->setText(total.text);
    ui->Label12->setText(total.unit);
}

void TMain::BtnSendCyclicClick()
{
    QCoreApplication::processEvents();
    if (S.SendState == base::ssIdle) {
        setPanelText(4, QStringLiteral("automatic-mode running..."));
        ui->BtnSendOne->setEnabled(false);
        ui->BtnSendCyclic->setText(QStringLiteral("stop automatic-mode [running...]"));
        S.SendState = base::ssAutomatic;
        tickFailure_.clear();
        ui->CBCyclic->setChecked(true);
    } else if (S.SendState == base::ssAutomatic) {
        setPanelText(4, QString());
        ui->BtnSendOne->setEnabled(true);
        endAutomaticMode();
    }
}

void TMain::CBCyclicClick()
{
    QCoreApplication::processEvents();
    if (ui->CBCyclic->isChecked()) {
        ui->Cyclic_Time->setEnabled(false);
        TimerCyclic->setInterval(fieldInt(ui->Cyclic_Time));
        TimerCyclic->setPeriodic(true);
        TimerCyclic->setEnabled(true);
    } else {
        TimerCyclic->setPeriodic(false);
        TimerCyclic->setEnabled(false);
        ui->Cyclic_Time->setEnabled(true);
    }
}

bool TMain::automaticModeWanted() const
{
    return !destroyed_ && ui->CBCyclic->isChecked() && S.SendState == base::ssAutomatic;
}

void TMain::TimerCyclicTimer()
{
    // At most one picture in progress: a tick that falls due meanwhile is dropped.
    if (!automaticModeWanted() || pipelineBusy_)
        return;
    BusyScope busy(pipelineBusy_);
    QCoreApplication::processEvents();
    // A stop handled just now (button, Offline-Mode, close, the board's stop) wins: no
    // frame goes out after it.
    if (!automaticModeWanted())
        return;
    try {
        FormPicture picture(*this, FormPicture::Tick);
        serial::runPicture(picture);
        tickFailure_.clear();
    } catch (const std::exception& e) {
        // Automatic mode goes on and the next tick tries again. The same failure again and
        // again (a pulled cable) is shown once, so the stop button stays reachable.
        const QString message = QString::fromUtf8(e.what());
        if (message != tickFailure_) {
            tickFailure_ = message;
            dialogs_->showError(message);
        }
    }
}

}  // namespace main_form
