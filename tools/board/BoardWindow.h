#pragma once
// The board's window: the virtual LCD at twice its size, frame count, frames and bytes per
// second, and the board's stop button.
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace board {

class BoardLink;

class LcdView : public QWidget {
    Q_OBJECT
public:
    explicit LcdView(QWidget* parent = nullptr);
    void setFrame(const QImage& image);
    const QImage& frame() const { return image_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class BoardWindow : public QWidget {
    Q_OBJECT
public:
    BoardWindow(BoardLink& link, const QString& portName, const QString& device, QWidget* parent = nullptr);

private:
    void updateStatus();
    void updateRates();

    BoardLink& link_;
    LcdView* lcd_;
    QLabel* mode_;
    QLabel* counts_;
    QLabel* rates_;
    QPushButton* stop_;
    QTimer rateTimer_;
    QElapsedTimer rateClock_;
    quint64 lastFrames_ = 0;
    quint64 lastBytes_ = 0;
};

}  // namespace board
