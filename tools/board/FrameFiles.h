#pragma once
// Saves decoded frames as numbered PNG files: frame-0001.png, frame-0002.png, ...; a file appears
// under its name only once complete.
#include <QImage>
#include <QString>

namespace board {

QString frameFileName(quint64 number);

class FrameFiles {
public:
    // Makes the folder when missing; returns false with a message when it cannot.
    bool open(const QString& folder, QString* error);
    bool isOpen() const { return !folder_.isEmpty(); }
    bool save(const QImage& image, quint64 number, QString* error) const;

private:
    QString folder_;
};

}  // namespace board
