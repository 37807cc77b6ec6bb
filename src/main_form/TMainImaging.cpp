// Region clamping, scaling the region to the LCD size, and encoding the LCD image.
#include "main_form/TMain.h"

#include <algorithm>
#include <utility>

#include "capture/WindowSystem.h"
#include "imaging/Clamp.h"
#include "imaging/FrameRedo.h"
#include "imaging/Rgb565.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

namespace main_form {

namespace {

imaging::ConstBgrView viewOf(const QImage& image)
{
    return {image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

imaging::BgrView viewOf(QImage& image)
{
    return {image.bits(), image.width(), image.height(), image.bytesPerLine()};
}

// Encodes LcdBitmap into FrameBuffer, or only the frame rows that show its rows [first, end) of
// h; on any refusal frame and flag stay as they were.
bool encodeLcd(TMain& window, base::ProgramState& state, int w, int h, imaging::RowOrder order, int first = 0,
               int end = -1)
{
    if (end < 0)
        end = h;
    imaging::ConstBgrView rows = viewOf(std::as_const(state.LcdBitmap));
    rows.data = rows.row(first);
    rows.height -= first;
    // Landscape sends the bottom row first.
    const std::size_t at = std::size_t(std::max(w, 0)) * 2 * std::size_t(order == imaging::RowOrder::TopFirst ? first : h - end);
    const imaging::EncodeResult result =
        imaging::encodeRgb565(rows, w, end - first, order, state.FrameBuffer.data() + at, state.FrameBuffer.size() - at);
    switch (result.status) {
    case imaging::EncodeStatus::Ok:
        state.Encoded = 1;
        return true;
    case imaging::EncodeStatus::TooLarge:
        window.showResult(Result::SizeTooLarge);
        break;
    case imaging::EncodeStatus::NegativeSize:
        window.showResult(Result::SizeNegative);
        break;
    case imaging::EncodeStatus::ImageTooSmall:
        window.showResult(Result::ImageMismatch);
        break;
    }
    return false;
}

}  // namespace

void TMain::ClampRegion()
{
    using imaging::clampTo;
    const int w = fieldInt(ui_->Source_w);
    const int h = fieldInt(ui_->Source_h);

    const int xs = clampTo(fieldInt(ui_->Stretch_xs), w);
    const int ys = clampTo(fieldInt(ui_->Stretch_ys), h);
    ui_->Stretch_xs->setText(QString::number(xs));
    ui_->Stretch_ys->setText(QString::number(ys));

    const int xe = clampTo(fieldInt(ui_->Stretch_xe), w);
    const int ye = clampTo(fieldInt(ui_->Stretch_ye), h);
    ui_->Stretch_xe->setText(QString::number(xe));
    ui_->Stretch_ye->setText(QString::number(ye));

    const int lw = clampTo(fieldInt(ui_->LCD_w), imaging::kMaxLcdSide);
    const int lh = clampTo(fieldInt(ui_->LCD_h), imaging::kMaxLcdSide);
    ui_->LCD_w->setText(QString::number(lw));
    ui_->LCD_h->setText(QString::number(lh));
}

imaging::ConstBgrView TMain::stretchSource(imaging::Region& region, QImage& converted)
{
    // The full-resolution copy of the capture that the preview holds; as it is when the last
    // capture drew this region (the rest of it may wait), else made whole first. The window
    // system's own 32-bit pixels of the last capture, while they last, are read as they are
    // (where they hold only the region, the region is moved to their corner).
    const imaging::PixelRect r = imaging::regionPixels(region);
    const QRect read(r.left, r.top, r.right - r.left, r.bottom - r.top);
    const widgets::ImageArea& preview = *ui_->Source_Image;
    const bool ours = captured_.shownBy(preview);
    if (ours) {
        QPoint origin;
        const imaging::ConstBgrView raw = captured_.rawView(preview.picture(), read, origin);
        if (raw.data) {
            region = {region.xs - origin.x(), region.ys - origin.y(), region.xe - origin.x(), region.ye - origin.y()};
            return raw;
        }
    }
    if (!ours || !captured_.holds(preview.picture(), read))
        completeCapture();
    const QImage& picture = preview.picture();
    if (!picture.isNull() && picture.format() != QImage::Format_BGR888) {
        converted = picture.convertToFormat(QImage::Format_BGR888);
        return viewOf(converted);
    }
    return viewOf(picture);
}

bool TMain::scaleRegion(const imaging::ConstBgrView& source, const imaging::Region& region,
                        const imaging::BgrView& destination)
{
    return scale_ ? scale_(source, region, destination) : resampler_.resample(source, region, destination);
}

void TMain::StretchRows(const imaging::Region& region, int firstRow, int endRow)
{
    // Only these rows of the LCD picture: `region` is the part of the whole region that they
    // show (whole periods of the scaling, so every value comes out as in a whole stretch).
    scaledOk_ = false;
    QImage converted;
    imaging::BgrView rows = viewOf(state_.LcdBitmap);
    rows.data = rows.row(firstRow);
    rows.height = endRow - firstRow;
    imaging::Region read = region;
    const imaging::ConstBgrView source = stretchSource(read, converted);
    if (!scaleRegion(source, read, rows)) {
        showResult(Result::ScaleFailed);  // the rows, the preview and the flag as they were
        return;
    }
    ui_->LCD_Image->setPicture(state_.LcdBitmap, QRect(0, firstRow, state_.LcdBitmap.width(), endRow - firstRow));
    state_.Stretched = 1;
    scaledOk_ = true;
}

void TMain::encodeRows(int firstRow, int endRow)
{
    const int w = fieldInt(ui_->LCD_w);
    const int h = fieldInt(ui_->LCD_h);
    const auto order = ui_->RBPortrait->isChecked() ? imaging::RowOrder::TopFirst : imaging::RowOrder::BottomFirst;
    encodeOk_ = encodeLcd(*this, state_, w, h, order, firstRow, endRow);
}

void TMain::StretchToLcd()
{
    frameMemo_.valid = false;
    scaledOk_ = false;
    if (state_.Captured <= 0) {
        showResult(Result::NoTask);
        return;
    }
    const imaging::Region region = regionFields();
    const int lw = fieldInt(ui_->LCD_w);
    const int lh = fieldInt(ui_->LCD_h);
    switch (imaging::checkLcdSize(lw, lh, imaging::AreaResampler::MaxDestinationSide)) {
    case imaging::LcdSizeCheck::Ok:
        break;
    case imaging::LcdSizeCheck::Negative:
        showResult(Result::SizeNegative);  // a size the clamp did not see
        return;
    case imaging::LcdSizeCheck::TooLarge:
        showResult(Result::LcdTooLarge);
        return;
    }

    // A new bitmap only when the size changes; the same size reuses its pixels. A new one
    // replaces the last picture only once it holds the scaled region.
    const QSize size(lw, lh);
    QImage resized;
    const bool newSize = state_.LcdBitmap.size() != size || state_.LcdBitmap.format() != QImage::Format_BGR888;
    if (newSize) {
        resized = QImage(size, QImage::Format_BGR888);
        if (resized.isNull() && !size.isEmpty()) {  // out of memory: keep the last picture
            showResult(Result::LcdTooLarge);
            return;
        }
    }
    QImage& target = newSize ? resized : state_.LcdBitmap;
    if (!target.isNull()) {
        QImage converted;
        imaging::Region read = region;
        const imaging::ConstBgrView source = stretchSource(read, converted);
        if (!scaleRegion(source, read, viewOf(target))) {
            // Nothing was written: LcdBitmap, the LCD preview and Stretched stay as they were.
            showResult(Result::ScaleFailed);
            return;
        }
    }
    if (newSize)
        state_.LcdBitmap.swap(resized);

    ui_->LCD_Image->resize(size);
    ui_->LCD_Image->setPicture(state_.LcdBitmap);
    state_.Stretched = 1;
    scaledOk_ = true;
}

void TMain::BtnStretchClick()
{
    ClampRegion();
    StretchToLcd();
    UpdateGuidance();
}

void TMain::EncodePortrait()
{
    const int w = fieldInt(ui_->LCD_w);
    const int h = fieldInt(ui_->LCD_h);
    frameMemo_.valid = false;
    encodeOk_ = encodeLcd(*this, state_, w, h, imaging::RowOrder::TopFirst);
}

void TMain::EncodeLandscape()
{
    const int w = fieldInt(ui_->LCD_w);
    const int h = fieldInt(ui_->LCD_h);
    frameMemo_.valid = false;
    encodeOk_ = encodeLcd(*this, state_, w, h, imaging::RowOrder::BottomFirst);
}

}  // namespace main_form
