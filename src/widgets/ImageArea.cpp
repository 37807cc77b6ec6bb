#include "widgets/ImageArea.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/DisplayPixels.h"

namespace widgets {

ImageArea::ImageArea(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // The area paints every pixel itself, so its parents need not repaint beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, &ImageArea::repaintPending);
}

int ImageArea::frameMs() const
{
    const QScreen* shownOn = screen();
    const qreal hz = shownOn && shownOn->refreshRate() > 1 ? shownOn->refreshRate() : 60;
    return std::max(1, int(std::ceil(1000 / hz)));
}

void ImageArea::repaintSoon(const QRect& shown)
{
    pendingRepaint_ |= toLogical(shown);
    if (repaintTimer_.isActive())
        return;
    const qint64 since = sincePaint_.isValid() ? sincePaint_.elapsed() : frameMs();
    if (since >= frameMs())
        repaintPending();
    else
        repaintTimer_.start(int(frameMs() - since));
}

void ImageArea::repaintPending()
{
    if (!pendingRepaint_.isEmpty())
        update(pendingRepaint_);
    pendingRepaint_ = QRect();
}

void ImageArea::setPicture(const QImage& picture)
{
    ++serial_;
    incomplete_ = false;
    if (picture_.size() == picture.size() && picture_.format() == picture.format()
        && !picture_.isNull() && picture_.constBits() != picture.constBits()) {
        // Same geometry: copy the rows into our own buffer instead of reallocating.
        const QRect whole(QPoint(0, 0), picture.size());
        if (copyAndShow(picture, whole))
            return;
        copyPart(picture, whole);
    } else {
        picture_ = picture.copy();
    }
    pictureChanged();
}

void ImageArea::setPicture(const QImage& picture, const QRect& changed)
{
    const QRect part = changed.intersected(QRect(QPoint(0, 0), picture.size()));
    if (picture_.size() != picture.size() || picture_.format() != picture.format() || picture_.isNull()
        || picture_.constBits() == picture.constBits() || incomplete_ || (displayDirty_ && onScreen())) {
        setPicture(picture);
        return;
    }
    ++serial_;
    if (part.isEmpty() || copyAndShow(picture, part))
        return;
    copyPart(picture, part);
    if (!onScreen()) {
        deferDisplay();
        return;
    }
    const QRect shown = rebuildDisplay(part);
    if (!shown.isEmpty())
        repaintSoon(shown);
}

void ImageArea::copyPart(const QImage& picture, const QRect& part)
{
    const int bytes = picture.depth() / 8;
    for (int y = part.top(); y <= part.bottom(); ++y)
        std::memcpy(picture_.scanLine(y) + part.left() * bytes, picture.constScanLine(y) + part.left() * bytes,
                    std::size_t(part.width() * bytes));
}

bool ImageArea::copyAndShow(const QImage& picture, const QRect& part)
{
    // Only a display that shows the picture unreduced and is up to date apart from `part`.
    if (!onScreen() || displayDirty_ || display_.isNull() || scaledColumns_
        || picture_.format() != QImage::Format_BGR888 || display_.size() != visibleDevice()
        || shownDevice() != picture_.size())
        return false;
    const QRect shown = part.intersected(QRect(QPoint(0, 0), display_.size()));
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const uchar* src = picture.constScanLine(y) + 3 * std::ptrdiff_t(part.left());
        std::memcpy(picture_.scanLine(y) + 3 * std::ptrdiff_t(part.left()), src, std::size_t(3 * part.width()));
        // The row just read is converted while it is at hand.
        if (!shown.isEmpty() && y <= shown.bottom())
            imaging::bgrToDisplay(src, reinterpret_cast<std::uint32_t*>(display_.scanLine(y)) + shown.left(),
                                  shown.width());
    }
    if (!shown.isEmpty())
        repaintSoon(shown);
    return true;
}

void ImageArea::exchangePicture(QImage& picture)
{
    picture_.swap(picture);
    ++serial_;
    incomplete_ = false;
    pictureChanged();
}

void ImageArea::sampledRows(QSize size, std::uint8_t* rows) const
{
    if (!onScreen() || size.isEmpty())
        return;
    const QSize shown = toDevice(proportional_ ? fittedSize(size, this->size()) : size);
    const int dh = std::min(shown.height(), toDevice(this->size()).height());
    const bool scaled = shown != size;
    for (int y = 0; y < dh; ++y)
        rows[scaled ? imaging::nearestSample(y, size.height(), shown.height()) : y] = 1;
}

QSize ImageArea::shrunkSize(QSize size) const
{
    if (!onScreen() || size.isEmpty() || !proportional_)
        return {};
    const QSize shown = toDevice(fittedSize(size, this->size()));
    // Only a reduction: a picture shown enlarged (at a scale factor above 1) has no smaller form.
    const bool reduced = shown != size && shown.width() <= size.width() && shown.height() <= size.height();
    return reduced ? shown.boundedTo(toDevice(this->size())) : QSize();
}

int ImageArea::sampledColumnsMax() const { return std::max(toDevice(size()).width(), 1); }

int ImageArea::sampledColumns(QSize size, int* columns) const
{
    if (!onScreen() || size.isEmpty())
        return 0;
    const QSize shown = toDevice(proportional_ ? fittedSize(size, this->size()) : size);
    const int dw = std::min(shown.width(), toDevice(this->size()).width());
    const bool scaled = shown != size;
    for (int x = 0; x < dw; ++x)
        columns[x] = scaled ? imaging::nearestSample(x, size.width(), shown.width()) : x;
    return std::max(dw, 0);
}

void ImageArea::exchangePicture(QImage& picture, const QRect& changed, const Raw& raw)
{
    // Rebuilt from the picture later, for another geometry, it is completed first. Pixels of
    // only a part of the picture are not read: the display then comes from the reduction.
    raw_ = raw;
    if (QRect(raw.left, raw.top, raw.width, raw.height) != QRect(QPoint(0, 0), picture.size()))
        raw_.bits = nullptr;
    exchangePicture(picture, changed, false);
    raw_ = {};
}

void ImageArea::exchangePicture(QImage& picture, const CapturedFrame& frame)
{
    if (frame.raw().bits)
        exchangePicture(picture, frame.changed(), frame.raw());
    else
        exchangePicture(picture, frame.changed(), frame.complete());
}

void ImageArea::exchangePicture(QImage& picture, const QRect& changed, bool complete)
{
    const bool sameGeometry = picture.size() == picture_.size() && picture.format() == picture_.format();
    picture_.swap(picture);
    ++serial_;
    incomplete_ = !complete;
    sampledFor_ = sampling();
    // A reduction the display cannot show as it is, and no other pixels: only the whole
    // picture can show this one.
    if (incomplete_ && raw_.shrunk && !raw_.bits && !reductionShown())
        emit wholePictureWanted();
    if (!sameGeometry || displayDirty_ || changed.contains(QRect(QPoint(0, 0), picture_.size()))) {
        pictureChanged();
        return;
    }
    if (changed.isEmpty())
        return;  // the same picture: nothing to rebuild or repaint
    if (!onScreen()) {
        deferDisplay();
        return;
    }
    const QRect shown = rebuildDisplay(changed);
    if (!shown.isEmpty())
        repaintSoon(shown);
}

void ImageArea::setProportional(bool on)
{
    if (on == proportional_)
        return;
    proportional_ = on;
    displayDirty_ = true;
    update();
}

QSize ImageArea::fittedSize(QSize size, QSize box)
{
    const qint64 w = size.width(), h = size.height();
    if (w <= 0 || h <= 0 || (w <= box.width() && h <= box.height()))
        return size;
    // Longer side (relative to the box) spans the box, the other in proportion, truncated.
    if (w * box.height() >= h * box.width())
        return QSize(box.width(), int(h * box.width() / w));
    return QSize(int(w * box.height() / h), box.height());
}

QSize ImageArea::displaySize() const
{
    return proportional_ ? fittedSize(picture_.size(), size()) : picture_.size();
}

QSize ImageArea::toDevice(QSize logical) const
{
    const qreal ratio = ratio_;
    if (ratio == 1.0)
        return logical;
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

QRect ImageArea::toLogical(const QRect& device) const
{
    const qreal ratio = ratio_;
    if (ratio == 1.0)
        return device;
    return QRectF(device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio)
        .toAlignedRect();
}

void ImageArea::pictureChanged()
{
    if (!onScreen()) {
        deferDisplay();
        return;
    }
    // A display of the same size covers the same pixels: the background stays as painted.
    const QSize before = display_.size();
    rebuildDisplay();
    if (!display_.isNull() && display_.size() == before)
        repaintSoon(QRect(QPoint(0, 0), display_.size()));
    else
        update();
}

bool ImageArea::onScreen() const
{
    if (!isVisible())
        return false;
    // A shown widget whose window is minimised or otherwise unmapped is still "visible".
    const QWindow* handle = window()->windowHandle();
    return handle && handle->isExposed();
}

void ImageArea::deferDisplay()
{
    // Marked for repainting once: the window system repaints what is marked when it shows the
    // window again, and the paint rebuilds the display first. A hidden widget ignores this and
    // is painted whole when shown.
    if (!displayDirty_)
        update();
    displayDirty_ = true;
}

void ImageArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    displayDirty_ = true;
    updateRatio();
}

void ImageArea::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window moved to a screen of another scale shows the display anew.
    if (QWindow* handle = window()->windowHandle(); handle && handle != watchedWindow_) {
        watchedWindow_ = handle;
        connect(handle, &QWindow::screenChanged, this, &ImageArea::updateRatio, Qt::UniqueConnection);
    }
    updateRatio();
    if (displayDirty_)
        rebuildDisplay();
}

void ImageArea::updateRatio()
{
    // Asked here, not per picture: the question allocates.
    const qreal ratio = devicePixelRatioF();
    if (ratio == ratio_)
        return;
    ratio_ = ratio;
    displayDirty_ = true;
    update();
}

QRect ImageArea::rebuildDisplay(const QRect& source)
{
    if (display_.isNull() || columns_.size() != size_t(display_.width())) {
        rebuildDisplay();
        return QRect(QPoint(0, 0), toDevice(size()));
    }
    const QSize shown = shownDevice();
    const int sh = picture_.height();
    const int dh = display_.height();
    const bool scaled = shown != picture_.size();
    // The display columns and rows whose sample lies in `source`; the mapping only grows.
    const auto firstColumn = std::lower_bound(columns_.begin(), columns_.end(), source.left());
    const auto endColumn = std::lower_bound(firstColumn, columns_.end(), source.right() + 1);
    const int x0 = int(firstColumn - columns_.begin()), x1 = int(endColumn - columns_.begin());
    int y0 = dh, y1 = 0;
    for (int y = 0; y < dh; ++y) {
        const int sy = scaled ? imaging::nearestSample(y, sh, shown.height()) : y;
        if (sy < source.top() || sy > source.bottom())
            continue;
        y0 = std::min(y0, y);
        y1 = y + 1;
        displayRow(y, sy, x0, x1);
    }
    if (x0 >= x1 || y0 >= y1)
        return {};
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

void ImageArea::rebuildDisplay()
{
    displayDirty_ = false;
    // Rows chosen for another geometry (a resize, the other display mode, shown after hidden).
    if (incomplete_ && !raw_.bits && sampling() != sampledFor_)
        emit wholePictureWanted();
    // In device pixels: sampled here, not enlarged by the paint.
    const QSize shown = shownDevice();
    // Only what the area can show, in the screen's own pixel format, so that a paint is a
    // plain copy: the conversion runs once per picture, not on every paint.
    const QSize visible = visibleDevice();
    if (picture_.isNull() || visible.isEmpty() || picture_.format() != QImage::Format_BGR888) {
        display_ = QImage();
        return;
    }
    if (display_.size() != visible)
        display_ = QImage(visible, QImage::Format_RGB32);
    display_.setDevicePixelRatio(ratio_);
    const int sw = picture_.width(), sh = picture_.height();
    const int dw = visible.width(), dh = visible.height();
    const bool scaled = shown != picture_.size();
    // Point sampling at the centre of each display pixel's source span: cheap enough to run
    // for every picture of automatic mode.
    columns_.resize(size_t(dw));
    for (int x = 0; x < dw; ++x)
        columns_[size_t(x)] = scaled ? imaging::nearestSample(x, sw, shown.width()) : x;
    scaledColumns_ = scaled;
    for (int y = 0; y < dh; ++y)
        displayRow(y, scaled ? imaging::nearestSample(y, sh, shown.height()) : y, 0, dw);
}

bool ImageArea::reductionShown() const
{
    return shownDevice() != picture_.size() && rawShrunkSize() == visibleDevice();
}

void ImageArea::displayRow(int y, int sourceRow, int x0, int x1)
{
    auto* dst = reinterpret_cast<std::uint32_t*>(display_.scanLine(y)) + x0;
    if (raw_.shrunk && rawShrunkSize() == display_.size() && scaledColumns_) {
        imaging::bgrxToDisplay(raw_.shrunk + y * raw_.shrunkStride + 4 * std::ptrdiff_t(x0), dst, x1 - x0);
        return;
    }
    if (raw_.bits) {
        imaging::bgrxToDisplay(raw_.bits + sourceRow * raw_.stride, columns_.data() + x0, x1 - x0, dst);
        return;
    }
    const uchar* src = picture_.constScanLine(sourceRow);
    if (scaledColumns_)
        imaging::bgrToDisplay(src, columns_.data() + x0, x1 - x0, picture_.constBits() + picture_.sizeInBytes(), dst);
    else
        imaging::bgrToDisplay(src + 3 * std::ptrdiff_t(x0), dst, x1 - x0);
}

void ImageArea::paintEvent(QPaintEvent* event)
{
    sincePaint_.start();
    if (displayDirty_)
        rebuildDisplay();
    QPainter p(this);
    const QRect asked = event->rect();
    if (display_.isNull() && !picture_.isNull()) {
        // A picture the display cannot convert is painted as it is.
        const QRect drawn = asked.intersected(QRect(QPoint(0, 0), picture_.size()));
        if (!drawn.isEmpty())
            p.drawImage(drawn.topLeft(), picture_, drawn);
        QRegion background(asked);
        background -= drawn;
        for (const QRect& r : background)
            p.fillRect(r, palette().window());
        return;
    }
    // The display has the screen's device pixels: drawn at (0, 0) with the device pixel ratio,
    // each of its pixels is one of the screen's. At a fractional ratio its edge may end inside
    // a logical pixel: the background goes under it first.
    const qreal ratio = display_.isNull() ? 1.0 : display_.devicePixelRatio();
    const QRect covered(0, 0, int(display_.width() / ratio), int(display_.height() / ratio));
    const QRect drawn = asked.intersected(covered);
    if (drawn != asked) {
        QRegion background(asked);
        background -= drawn;
        for (const QRect& r : background)
            p.fillRect(r, palette().window());
    }
    if (!display_.isNull())
        p.drawImage(QPointF(0, 0), display_);
}

void ImageArea::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    emit mousePressed(event->button(), pos.x(), pos.y());
}

void ImageArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    emit mouseMoved(pos.x(), pos.y(), (event->buttons() & Qt::LeftButton) != 0);
}

}  // namespace widgets
