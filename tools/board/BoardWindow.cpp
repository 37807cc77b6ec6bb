/*
 * Shows the board's picture and state, and passes the stop button on to the link. Signals from
 * BoardLink drive the picture and the status text, while a one-second timer works out the rates
 * from the session's running totals. The window holds the link by reference, so the link has to
 * outlive it.
 */
#include "BoardWindow.h"

#include "BoardLink.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace board {

LcdView::LcdView(QWidget* parent) : QWidget(parent)
{
    // A black picture gives the view a size before the first frame arrives.
    image_ = QImage(240, 320, QImage::Format_RGB888);
    image_.fill(Qt::black);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void LcdView::setFrame(const QImage& image)
{
    // Compared before the old image is replaced; a new fixed size is set only when the geometry
    // changes, not for each frame.
    const bool resized = image.size() != image_.size();
    image_ = image;
    if (resized)
        setFixedSize(sizeHint());
    update();
}

QSize LcdView::sizeHint() const
{
    return image_.size() * 2;
}

void LcdView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Drawn into a rectangle twice the image's size, which has to agree with sizeHint() or the
    // picture would be cut off or leave a margin.
    p.drawImage(QRect(QPoint(0, 0), image_.size() * 2), image_);
}

BoardWindow::BoardWindow(BoardLink& link, const QString& portName, const QString& device, QWidget* parent)
    : QWidget(parent), link_(link)
{
    setWindowTitle(QStringLiteral("lumatrak-board %1 (%2)").arg(portName, device));
    auto* layout = new QVBoxLayout(this);
    // Ties the window to its layout's size hint, so it follows the LCD when a frame of another
    // size comes in.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    lcd_ = new LcdView(this);
    mode_ = new QLabel(this);
    counts_ = new QLabel(this);
    rates_ = new QLabel(this);
    stop_ = new QPushButton(QStringLiteral("stop"), this);
    lcd_->setObjectName(QStringLiteral("lcd"));
    mode_->setObjectName(QStringLiteral("mode"));
    counts_->setObjectName(QStringLiteral("counts"));
    rates_->setObjectName(QStringLiteral("rates"));
    stop_->setObjectName(QStringLiteral("stop"));
    layout->addWidget(lcd_, 0, Qt::AlignHCenter);
    layout->addWidget(mode_);
    layout->addWidget(counts_);
    layout->addWidget(rates_);
    layout->addWidget(stop_);

    // The click changes no widget itself; the button is greyed out once the mode change comes back
    // through boardModeChanged.
    connect(stop_, &QPushButton::clicked, this, [this] { link_.stop(); });
    connect(&link_, &BoardLink::frameDecoded, this, [this](const QImage& image, quint64) {
        lcd_->setFrame(image);
        updateStatus();
    });
    connect(&link_, &BoardLink::boardModeChanged, this, [this] { updateStatus(); });
    connect(&link_, &BoardLink::hostChanged, this, [this] { updateStatus(); });
    rateTimer_.setInterval(1000);
    connect(&rateTimer_, &QTimer::timeout, this, &BoardWindow::updateRates);
    rateTimer_.start();
    // Started here so that the first restart() in updateRates() has a starting point.
    rateClock_.start();
    updateStatus();
    rates_->setText(QStringLiteral("0.0 frames/s, 0 bytes/s"));
}

void BoardWindow::updateStatus()
{
    const BoardSession& s = link_.session();
    QString mode = QString::fromLatin1(modeName(s.mode())) + QStringLiteral(" mode");
    // Geometry exists only in capture mode, so the size disappears from the text after a stop.
    if (const auto g = s.geometry())
        mode += QStringLiteral(": %1 x %2 %3").arg(g->width).arg(g->height).arg(QLatin1String(orientationName(g->orientation)));
    if (!link_.hostOpen())
        mode += QStringLiteral(" (host closed the port)");
    mode_->setText(mode);
    counts_->setText(QStringLiteral("%1 frames, %2 bytes received").arg(s.frames()).arg(s.bytesReceived()));
    stop_->setEnabled(s.mode() == BoardMode::Capture);
}

void BoardWindow::updateRates()
{
    const BoardSession& s = link_.session();
    // Divides by the time really elapsed, as timer ticks can be late: 25 frames in 1250 ms give
    // 20.0 frames/s. The lower bound of 1 ms prevents a division by zero.
    const double seconds = std::max(1e-3, double(rateClock_.restart()) / 1000.0);
    const double fps = double(s.frames() - lastFrames_) / seconds;
    const double bps = double(s.bytesReceived() - lastBytes_) / seconds;
    lastFrames_ = s.frames();
    lastBytes_ = s.bytesReceived();
    rates_->setText(QStringLiteral("%1 frames/s, %2 bytes/s").arg(fps, 0, 'f', 1).arg(qint64(bps + 0.5)));
    // Bytes of an unfinished frame raise no signal used here, so the byte count is refreshed with
    // each tick.
    updateStatus();
}

}  // namespace board
