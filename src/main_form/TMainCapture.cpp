#include "main_form/TMain.h"

#include <QLineEdit>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <type_traits>

#include "base/Log.h"
#include "capture/CaptureWindow.h"
#include "capture/FindWindow.h"
#include "imaging/Clamp.h"
#include "main_form/EventLoopWait.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

namespace main_form {

static_assert(std::is_same_v<decltype(base::ProgramState::TargetWindow), capture::WindowHandle>);

namespace {

// The capture bitmap as the capture draws into it: 24 bits per pixel, a new image only when the
// size changes. `keeps`: its pixels are what a render left in them (the preview handed them back
// and nobody else gave the preview a picture since), so only changes need drawing.
class ProgramBitmap final : public capture::CaptureBitmap {
public:
    // `want`: marks what is needed at once in a target of its size (see PixelTarget).
    using Want = void (*)(void* owner, capture::PixelTarget& target);
    ProgramBitmap(QImage& image, bool keeps, Want want, void* owner)
        : image_(image), keeps_(keeps), want_(want), owner_(owner)
    {
    }

    capture::PixelTarget current() override
    {
        if (image_.isNull() || image_.format() != QImage::Format_BGR888)
            return {};
        capture::PixelTarget target{image_.bits(), image_.width(), image_.height(), image_.bytesPerLine(), keeps_};
        want_(owner_, target);
        return target;
    }

    capture::PixelTarget resize(int width, int height) override
    {
        // The old pixels live until this capture is over: a window system may still finish
        // writing into the buffer it drew into last time while it draws the new one.
        retired_ = std::move(image_);
        image_ = QImage(width, height, QImage::Format_BGR888);
        if (image_.isNull())
            throw std::bad_alloc();
        keeps_ = false;
        return current();
    }

private:
    QImage& image_;
    QImage retired_;
    bool keeps_;
    Want want_;
    void* owner_;
};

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
    // One search at a time: a window system's dialog can keep one open while events run.
    if (searchWait_)
        return;
    const QString text = ui_->HandlName->text();
    showCaptureWord(CaptureWord::Searching);
    state_.TargetWindow = 0;
    state_.Captured = 0;
    captureFailed_ = capturePassing_ = false;
    if (text.isEmpty()) {
        showCaptureWord(CaptureWord::NotFound);
    } else {
        try {
            // Titles are compared as bytes, in the window system's UTF-8.
            const QByteArray part = text.toUtf8();
            const capture::WindowHandle found = findWindow(std::string_view(part.constData(), size_t(part.size())));
            if (found != 0) {
                state_.TargetWindow = found;
                // Off-screen rendering starts now, so the window has repainted by its next capture.
                windows_->prepare(found);
                CaptureWindow(state_.TargetWindow);
                if (state_.Captured > 0)
                    showCaptureWord(CaptureWord::Ok);
                // What the chooser's answer means for the pictures: the whole screen, or none.
                const std::string note = windows_->choiceNote();
                if (!note.empty() && state_.Captured > 0 && windows_->wholeScreen(found))
                    setPanelText(4, QString::fromStdString(note));
                else if (!note.empty() && state_.Captured <= 0)
                    setPanelText(4, QStringLiteral("Error : ") + QString::fromStdString(note));
            } else {
                showCaptureWord(CaptureWord::NotFound);
            }
        } catch (const std::exception& e) {
            base::logSwallowed("window search");
            showCaptureWord(CaptureWord::ListUnreadable);
            // A search that could not even ask (a portal that casts nothing) says why.
            if (const std::string note = windows_->choiceNote(); !note.empty())
                setPanelText(4, QStringLiteral("Error : ") + QString::fromStdString(note));
        } catch (...) {
            base::logSwallowed("window search");
            showCaptureWord(CaptureWord::ListUnreadable);
        }
    }
    UpdateGuidance();
}

capture::WindowHandle TMain::findWindow(std::string_view titlePart)
{
    // While a dialog of the window system is open the window lives on: the button rests, and
    // the guidance shows that no capture exists now (so no mode that needs one can be entered).
    EventLoopWait wait;
    const bool searchEnabled = ui_->BtnSearchHandl->isEnabled();
    struct During {
        TMain& main;
        bool searchEnabled;
        ~During()
        {
            main.windows_->setEventWait(nullptr);
            main.searchWait_ = nullptr;
            main.ui_->BtnSearchHandl->setEnabled(searchEnabled);
        }
    } during{*this, searchEnabled};
    searchWait_ = &wait;
    windows_->setEventWait(&wait);
    ui_->BtnSearchHandl->setEnabled(false);
    UpdateGuidance();
    return capture::FindTopWindow(*windows_, titlePart, {});
}

void TMain::AbandonSearch()
{
    if (searchWait_)
        searchWait_->abandon();
}

void TMain::CaptureWindow(capture::WindowHandle window)
{
    // The buffer keeps its picture only for the window that drew it, and only while the preview
    // has given back what this window gave it.
    const bool keeps = captured_.startCapture(window, *ui_->Source_Image);
    ProgramBitmap bitmap(state_.CaptureBitmap, keeps,
                         [](void* owner, capture::PixelTarget& t) { static_cast<TMain*>(owner)->wantedOf(t); }, this);
    const capture::CaptureOutcome outcome = capture::captureWindow(*windows_, window, bitmap);
    if (outcome.sizeKnown) {
        setNumberText(ui_->Source_w, outcome.width);
        setNumberText(ui_->Source_h, outcome.height);
    }
    if (outcome.status != capture::CaptureStatus::Rendered) {
        // The preview still shows the last picture: what this attempt marked is not its own,
        // so the scaling reads it only once it is whole.
        captured_.captureFailed(*ui_->Source_Image);
        if (!outcome.detail.empty())
            qCInfo(base::lcErrors, "capture: %s", outcome.detail.c_str());
        captureFailed_ = true;
        capturePassing_ = outcome.passing;
        showCaptureWord(captureWordOf(outcome.status));
        return;
    }
    try {
        state_.Captured = 1;
        ShowCapture();
        ClampRegionEnd();
    } catch (...) {
        base::logSwallowed("capture");
        captureFailed_ = true;
        capturePassing_ = false;
        showCaptureWord(CaptureWord::Failed);
        return;
    }
    if (captureFailed_) {
        captureFailed_ = capturePassing_ = false;
        emit captureBack();
    }
}

void TMain::wantedOf(capture::PixelTarget& t)
{
    // At once: the rows the capture preview shows and the region that the scaling reads. The
    // rest only when someone looks at the whole picture.
    std::optional<imaging::Region> region;
    try {
        region = regionFields();
    } catch (const std::exception&) {
        // everything at once, as before
    }
    t.wanted = captured_.want(*ui_->Source_Image, QSize(t.width, t.height), region);
}

void TMain::ShowCapture()
{
    // The preview takes the new pixels and hands back its previous buffer, which the next
    // capture draws into: no copy, and a failed render never touches what the preview shows.
    // Where the window system knows what changed, only that is rebuilt and repainted.
    widgets::ImageArea& preview = *ui_->Source_Image;
    widgets::CapturedFrame& f = captured_;
    const QSize size = state_.CaptureBitmap.size();
    f.rendered(windows_->lastChange(), size, preview);
    // The window system's own pixels, when it left them for this very picture.
    if (!f.takeRaw(f.wantsRaw() ? windows_->lastRaw() : capture::RawPixels{}, size, preview)) {
        // Nobody could read them as they are: the picture is made whole now.
        windows_->completeLast();
        f.completed();
    }
    preview.exchangePicture(state_.CaptureBitmap, f);
    f.shownAs(preview.pictureSerial());
}

void TMain::completeCapture()
{
    widgets::ImageArea& preview = *ui_->Source_Image;
    if (preview.pictureComplete())
        return;
    // The window system completes its own last picture, which the preview shows.
    if (captured_.shownBy(preview))
        windows_->completeLast();
    preview.markComplete();
    captured_.completed();
}

void TMain::ClampRegionEnd()
{
    const std::int32_t w = fieldInt(ui_->Source_w);
    const std::int32_t h = fieldInt(ui_->Source_h);
    const std::int32_t xe = fieldInt(ui_->Stretch_xe);
    const std::int32_t ye = fieldInt(ui_->Stretch_ye);
    const imaging::RegionEnd end = imaging::clampRegionEnd(w, h, xe, ye);
    if (end.xeChanged)
        ui_->Stretch_xe->setText(QString::number(end.xe));
    if (end.yeChanged)
        ui_->Stretch_ye->setText(QString::number(end.ye));
}

}  // namespace main_form
