#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "widgets/CapturedFrame.h"

namespace widgets {

// Shows its own copy of a picture, anchored top-left. With proportional display a picture
// larger than the area is shrunk to fit keeping its aspect ratio; a smaller one, or any
// picture without proportional display, is shown at its own size and clipped. Sizes are in the
// widget's (logical) pixels; what is shown is sampled from the picture at the screen's device
// pixels, so that at a scale factor above 1 it is as sharp as the screen can show it.
class ImageArea : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool proportional READ proportional WRITE setProportional)
public:
    explicit ImageArea(QWidget* parent = nullptr);

    // Keeps a copy; reuses its own buffer when the size stays the same.
    void setPicture(const QImage& picture);
    // The same, where the picture differs from the one given last only inside `changed`.
    void setPicture(const QImage& picture, const QRect& changed);
    // Takes picture's pixels and gives back the previous picture's buffer, without copying.
    void exchangePicture(QImage& picture);
    // The same, where the new picture differs from the previous one only inside `changed`
    // (same size and format): only that part is rebuilt and repainted. `complete` false: the
    // picture holds only what sampledRows() asked for (and what its owner needs); the owner
    // fills in the rest when wholePictureWanted() asks, or before it reads the whole picture,
    // and then calls markComplete().
    void exchangePicture(QImage& picture, const QRect& changed, bool complete = true);
    // The same picture's pixels as 32-bit pixels, where the display reads them now instead of
    // in the picture (which then lacks them until completed): of the whole picture, or of only
    // a part of it, with the reduction (`shrunk`) the display then shows.
    using Raw = capture::RawPixels;
    void exchangePicture(QImage& picture, const QRect& changed, const Raw& raw);
    // A capture: its picture, its change, and from where the display reads it now.
    void exchangePicture(QImage& picture, const CapturedFrame& frame);
    // Marks (nonzero) the rows of a picture of `size` that the display would read now; none
    // while nobody can see it (hidden, or its window minimised or unmapped).
    void sampledRows(QSize size, std::uint8_t* rows) const;
    // The size in device pixels a picture of `size` is shown reduced to now; empty while nobody
    // can see it or when it is not shown reduced.
    QSize shrunkSize(QSize size) const;
    // Writes the columns (ascending) that the display reads of a picture of `size` now into
    // `columns` (room for sampledColumnsMax() entries); returns how many.
    int sampledColumns(QSize size, int* columns) const;
    // The most columns sampledColumns() writes: the area's width in device pixels.
    int sampledColumnsMax() const;
    // The owner has filled in the rest of a picture given as not complete.
    void markComplete() { incomplete_ = false; }
    bool pictureComplete() const { return !incomplete_; }
    // Counts every new picture, so an owner can tell whether it was the last to give one.
    std::uint64_t pictureSerial() const { return serial_; }
    // The picture as it is: whole once complete (see pictureComplete()).
    const QImage& picture() const { return picture_; }

    bool proportional() const { return proportional_; }
    void setProportional(bool on);

    // The size the picture is drawn at.
    QSize displaySize() const;
    // Logical pixels as device pixels of the screen the area is on, and back (covering).
    QSize toDevice(QSize logical) const;
    QRect toLogical(const QRect& device) const;
    // The proportional-display rule for a picture of `size` in a box of `box`.
    static QSize fittedSize(QSize size, QSize box);

signals:
    // The picture, not complete, is about to be shown at a geometry its rows were not chosen
    // for: the owner completes it now (markComplete()), or the rows it lacks show what they hold.
    void wholePictureWanted();
    void mousePressed(Qt::MouseButton button, int x, int y);
    void mouseMoved(int x, int y, bool leftButtonDown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The screen's device pixels per logical pixel, kept from the last show, resize or screen change.
    void updateRatio();
    void pictureChanged();
    // Repaints `shown` (display, i.e. device, pixels) no sooner than a frame of the screen after the last
    // paint: pictures that come faster than the screen shows them are painted together.
    void repaintSoon(const QRect& shown);
    void repaintPending();
    int frameMs() const;  // a frame of the screen, rounded up
    // Shown, in a window that is on the screen: otherwise nothing is rebuilt until a paint.
    bool onScreen() const;
    // The display waits for the next paint, which the window system asks for when the window
    // is on the screen again.
    void deferDisplay();
    // Copies `part` of a picture of the same geometry into picture_.
    void copyPart(const QImage& picture, const QRect& part);
    // copyPart() and the display's pixels for `part` in one pass where the display shows the
    // picture unreduced; false (nothing done) otherwise.
    bool copyAndShow(const QImage& picture, const QRect& part);
    void rebuildDisplay();
    // Rebuilds the display pixels that show `source` (picture pixels); returns them.
    QRect rebuildDisplay(const QRect& source);
    // The reduction handed over with the picture is what the display shows.
    bool reductionShown() const;
    // Display row y, columns [x0, x1), from picture row sourceRow.
    void displayRow(int y, int sourceRow, int x0, int x1);

    qreal ratio_ = 1.0;
    QObject* watchedWindow_ = nullptr;
    QImage picture_;
    QImage display_;  // what is shown, in the screen's format, rebuilt once per new picture
    bool displayDirty_ = true;
    bool proportional_ = false;
    std::vector<int> columns_;  // source column of each display column
    bool scaledColumns_ = false;  // columns_ is not simply 0, 1, 2, ...
    Raw raw_;                     // during an exchange from raw pixels
    QSize rawShrunkSize() const { return QSize(raw_.shrunkWidth, raw_.shrunkHeight); }
    std::uint64_t serial_ = 0;
    bool incomplete_ = false;
    // The display geometry the incomplete picture's rows were chosen for.
    struct Sampling {
        QSize area;
        bool proportional = false;
        bool visible = false;
        bool operator==(const Sampling&) const = default;
    };
    Sampling sampledFor_;
    QRect pendingRepaint_;  // logical pixels changed since the last paint was asked for
    QTimer repaintTimer_;   // the next frame's repaint of them
    QElapsedTimer sincePaint_;
    Sampling sampling() const { return {toDevice(size()), proportional_, onScreen()}; }
    // The picture's displayed size, and the part of it the area shows, in device pixels.
    QSize shownDevice() const { return toDevice(displaySize()); }
    QSize visibleDevice() const { return shownDevice().boundedTo(toDevice(size())); }
};

}  // namespace widgets
