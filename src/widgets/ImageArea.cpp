#include "widgets/ImageArea.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstring>

ImageArea::ImageArea(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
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
    if (picture_.isNull() || shown == picture_.size() || shown.isEmpty()) {
        display_ = QImage();
        return;
    }
    if (display_.size() != shown || display_.format() != picture_.format())
        display_ = QImage(shown, picture_.format());
    // Point sampling at the centre of each display pixel's source span: cheap enough to run
    // for every picture of automatic mode.
    const int sw = picture_.width(), sh = picture_.height();
    const int dw = shown.width(), dh = shown.height();
    columns_.resize(size_t(dw));
    for (int x = 0; x < dw; ++x)
        columns_[size_t(x)] = int((2LL * x + 1) * sw / (2LL * dw));
    const int bpp = picture_.depth() / 8;
    for (int y = 0; y < dh; ++y) {
        const uchar* src = picture_.constScanLine(int((2LL * y + 1) * sh / (2LL * dh)));
        uchar* dst = display_.scanLine(y);
        if (bpp == 3) {
            for (int x = 0; x < dw; ++x) {
                const uchar* s = src + 3 * columns_[size_t(x)];
                dst[0] = s[0];
                dst[1] = s[1];
                dst[2] = s[2];
                dst += 3;
            }
        } else {
            for (int x = 0; x < dw; ++x) {
                std::memcpy(dst, src + bpp * columns_[size_t(x)], size_t(bpp));
                dst += bpp;
            }
        }
    }
}

void ImageArea::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    if (displayDirty_)
        rebuildDisplay();
    QPainter p(this);
    p.drawImage(QPoint(0, 0), display_.isNull() ? picture_ : display_);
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
