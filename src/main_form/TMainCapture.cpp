#include "main_form/TMain.h"

#include <QLineEdit>

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "capture/FindWindow.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

namespace main_form {

static_assert(std::is_same_v<decltype(base::ProgramState::TargetWindow), capture::WindowHandle>);

namespace {
// Larger windows than this are refused as a capture failure rather than tried.
constexpr std::int64_t kMaxCapturePixels = std::int64_t(1) << 28;
}  // namespace

namespace {
// Writes a number into a field; an unchanged text is left alone, so repeated captures of the same
// window build no new strings.
void setNumberText(QLineEdit* field, std::int64_t value)
{
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    const QLatin1StringView text(digits, n);
    if (field->text() != text)
        field->setText(text);
}
}  // namespace

void TMain::BtnSearchHandlClick()
{
    const QString text = ui->HandlName->text();
    ui->HandlNr->setText(QStringLiteral("searching..."));
    S.TargetWindow = 0;
    S.Captured = 0;
    if (text.isEmpty()) {
        ui->HandlNr->setText(QStringLiteral("not found"));
    } else {
        try {
            // Titles are compared as bytes; X titles are UTF-8.
            const QByteArray part = text.toUtf8();
            const capture::WindowHandle found =
                capture::FindTopWindow(*Windows, std::string_view(part.constData(), size_t(part.size())), {});
            if (found != 0) {
                S.TargetWindow = found;
                // Off-screen rendering starts now, so the window has repainted by its next capture.
                Windows->prepare(found);
                CaptureWindow(S.TargetWindow);
                if (S.Captured > 0)
                    ui->HandlNr->setText(QStringLiteral("OK"));
            } else {
                ui->HandlNr->setText(QStringLiteral("not found"));
            }
        } catch (...) {
            ui->HandlNr->setText(QStringLiteral("error1"));
        }
    }
    UpdateGuidance();
}

// A window that has gone since the search (or goes during the capture) fails its rectangle
// query or its render; both count as a failed capture: "error2", the previous picture stays.
void TMain::CaptureWindow(capture::WindowHandle window)
{
    try {
        if (!Windows->connected()) {
            ui->HandlNr->setText(QStringLiteral("error3"));
            return;
        }
        if (!Windows->canRender()) {
            ui->HandlNr->setText(QStringLiteral("error4"));
            return;
        }
        const capture::WindowRect rect = Windows->windowRect(window);
        const std::int64_t width = std::int64_t(rect.right) - rect.left;
        const std::int64_t height = std::int64_t(rect.bottom) - rect.top;
        setNumberText(ui->Source_w, width);
        setNumberText(ui->Source_h, height);
        if (width <= 0 || height <= 0) {
            ui->HandlNr->setText(QStringLiteral("error5"));
            return;
        }
        if (width * height > kMaxCapturePixels)
            throw std::length_error("window too large to capture");

        const QSize size{int(width), int(height)};
        if (S.CaptureBitmap.size() != size || S.CaptureBitmap.format() != QImage::Format_BGR888) {
            S.CaptureBitmap = QImage(size, QImage::Format_BGR888);
            if (S.CaptureBitmap.isNull())
                throw std::bad_alloc();
        }
        capture::PixelTarget target;
        target.bits = S.CaptureBitmap.bits();
        target.width = size.width();
        target.height = size.height();
        target.stride = S.CaptureBitmap.bytesPerLine();
        Windows->render(window, target);

        S.Captured = 1;
        ShowCapture();
        ClampRegionEnd();
    } catch (...) {
        ui->HandlNr->setText(QStringLiteral("error2"));
    }
}

void TMain::ShowCapture()
{
    // The preview takes the new pixels and hands back its previous buffer, which the next
    // capture draws into: no copy, and a failed render never touches what the preview shows.
    ui->Source_Image->exchangePicture(S.CaptureBitmap);
}

void TMain::ClampRegionEnd()
{
    const std::int32_t w = fieldInt(ui->Source_w);
    const std::int32_t h = fieldInt(ui->Source_h);
    const std::int32_t xe = fieldInt(ui->Stretch_xe);
    const std::int32_t ye = fieldInt(ui->Stretch_ye);
    if (xe > w)
        ui->Stretch_xe->setText(QString::number(w));
    if (ye > h)
        ui->Stretch_ye->setText(QString::number(h));
}

}  // namespace main_form
