/*
 * Saves decoded frames as numbered PNG files; open() has to succeed first, as it sets the folder
 * save() writes to.
 */
#include "FrameFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace board {

QString frameFileName(quint64 number)
{
    // Four digits are a minimum: 7 gives "frame-0007.png", 12345 gives "frame-12345.png".
    return QStringLiteral("frame-%1.png").arg(number, 4, 10, QLatin1Char('0'));
}

bool FrameFiles::open(const QString& folder, QString* error)
{
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }
    folder_ = folder;
    return true;
}

bool FrameFiles::save(const QImage& image, quint64 number, QString* error) const
{
    const QString path = QDir(folder_).filePath(frameFileName(number));
    // Written aside and renamed into place, so whoever watches the folder never reads half a file.
    QSaveFile file(path);
    // If encoding fails, commit() is not reached and QSaveFile discards its temporary file,
    // leaving an existing file of that name as it was.
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

}  // namespace board
