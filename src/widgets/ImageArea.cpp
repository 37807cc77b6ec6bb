#include "widgets/ImageArea.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

namespace widgets {

ImageArea::ImageArea(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // The area paints every pixel itself, so its parents need not repaint beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void ImageArea::setPicture(const QImage& picture)
{
    if (picture_.size() == picture.size() && picture_.format() == picture.format()
        && !picture_.isNull() && picture_.constBits() != picture.constBits()) {
        // Same geometry: copy the rows into our own buffer instead of reallocating.
        const qsizetype rowBytes = qMin(picture_.bytesPerLine(), picture.bytesPerLine());
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(picture_.scanLine(y), picture.constScanLine(y), size_t(rowBytes));
    } else {
        picture_ = picture.copy();
    }
    pictureChanged();
}

void ImageArea::exchangePicture(QImage& picture)
{
    picture_.swap(picture);
    pictureChanged();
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

void ImageArea::pictureChanged()
{
    displayDirty_ = true;
    if (isVisible()) {
        rebuildDisplay();
        update();
    }
}

void ImageArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    displayDirty_ = true;
}

void ImageArea::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (displayDirty_)
        rebuildDisplay();
}

void ImageArea::rebuildDisplay()
{
    displayDirty_ = false;
    const QSize shown = displaySize();
    // Only what the area can show, in the screen's own pixel format, so that a paint is a
    // plain copy: the conversion runs once per picture, not on every paint.
    const QSize visible = shown.boundedTo(size());
    if (picture_.isNull() || visible.isEmpty() || picture_.format() != QImage::Format_BGR888) {
        display_ = QImage();
        return;
    }
    if (display_.size() != visible)
        display_ = QImage(visible, QImage::Format_RGB32);
    const int sw = picture_.width(), sh = picture_.height();
    const int dw = visible.width(), dh = visible.height();
    const bool scaled = shown != picture_.size();
    // Point sampling at the centre of each display pixel's source span: cheap enough to run
    // for every picture of automatic mode.
    columns_.resize(size_t(dw));
    for (int x = 0; x < dw; ++x)
        columns_[size_t(x)] = scaled ? int((2LL * x + 1) * sw / (2LL * shown.width())) : x;
    for (int y = 0; y < dh; ++y) {
        const int sy = scaled ? int((2LL * y + 1) * sh / (2LL * shown.height())) : y;
        const uchar* src = picture_.constScanLine(sy);
        auto* dst = reinterpret_cast<quint32*>(display_.scanLine(y));
        for (int x = 0; x < dw; ++x) {
            const uchar* p = src + 3 * columns_[size_t(x)];  // blue, green, red
            dst[x] = 0xFF000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0];
        }
    }
}

void ImageArea::paintEvent(QPaintEvent* event)
{
    if (displayDirty_)
        rebuildDisplay();
    QPainter p(this);
    const QImage& shown = display_.isNull() ? picture_ : display_;
    QRegion background(event->rect());
    if (!shown.isNull()) {
        p.drawImage(QPoint(0, 0), shown);
        background -= QRect(QPoint(0, 0), shown.size());
    }
    for (const QRect& r : background)
        p.fillRect(r, palette().window());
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
