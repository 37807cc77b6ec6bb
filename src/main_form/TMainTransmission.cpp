#include <QCoreApplication>
#include <QLocale>

#include "imaging/Rgb565.h"
#include "serial/ComPort.h"
#include "serial/TimingReport.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "base/PrecTimer.h"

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

void TMain::runPipeline()
{
    CaptureWindow(S.TargetWindow);
    if (S.Captured > 0)
        StretchToLcd();
    encodeFrame();
}

void TMain::encodeFrame()
{
    if (S.Stretched <= 0)
        return;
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
    PictureTimes times;
    try {
        const std::int64_t t0 = clock_();
        CaptureWindow(S.TargetWindow);
        const std::int64_t t1 = clock_();
        if (S.Captured > 0)
            StretchToLcd();
        const std::int64_t t2 = clock_();
        encodeFrame();
        const std::int64_t t3 = clock_();
        if (S.Encoded > 0) {
            SendFrame();
        } else {
            S.SendState = base::ssIdle;
            ui->BtnSendOne->setEnabled(true);
            ui->BtnSendCyclic->setEnabled(true);
        }
        const std::int64_t t4 = clock_();
        times = {t1 - t0, t2 - t1, t3 - t2, t4 - t3, t4 - t0};
    } catch (const std::exception& e) {
        // A failed write (or any other error) ends the picture like a normal end, so the
        // send buttons stay usable.
        dialogs_->showError(QString::fromUtf8(e.what()));
        endSinglePicture();
        return;
    }
    const QLocale locale;
    ui->SendTime->setToolTip(timingHint(times, locale));
    const TimingTotal total = timingTotal(times.sum, locale);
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
        runPipeline();
        if (S.Encoded > 0)
            SendFrame();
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
