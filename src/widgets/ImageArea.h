#pragma once
#include <QImage>
#include <QWidget>

#include <vector>

namespace widgets {

// Shows its own copy of a picture, anchored top-left. With proportional display a picture
// larger than the area is shrunk to fit keeping its aspect ratio; a smaller one, or any
// picture without proportional display, is shown at its own size and clipped.
class ImageArea : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool proportional READ proportional WRITE setProportional)
public:
    explicit ImageArea(QWidget* parent = nullptr);

    // Keeps a copy; reuses its own buffer when the size stays the same.
    void setPicture(const QImage& picture);
    // Takes picture's pixels and gives back the previous picture's buffer, without copying.
    void exchangePicture(QImage& picture);
    const QImage& picture() const { return picture_; }

    bool proportional() const { return proportional_; }
    void setProportional(bool on);

    // The size the picture is drawn at.
    QSize displaySize() const;
    // The proportional-display rule for a picture of `size` in a box of `box`.
    static QSize fittedSize(QSize size, QSize box);

signals:
    void mousePressed(Qt::MouseButton button, int x, int y);
    void mouseMoved(int x, int y, bool leftButtonDown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pictureChanged();
    void rebuildDisplay();

    QImage picture_;
    QImage display_;  // what is shown, in the screen's format, rebuilt once per new picture
    bool displayDirty_ = true;
    bool proportional_ = false;
    std::vector<int> columns_;  // source column of each display column
};

}  // namespace widgets
