#pragma once
// Settings files are regular files: a FIFO or a device would block the window on open or be
// replaced by a save.
#include <QFile>
#include <QString>

namespace settings {

// Opens `file` (its name set) for reading without ever blocking in the open, and keeps it open
// only when it is a regular file. Returns an empty text on success, else why it is not open.
QString openRegularForReading(QFile& file);

// True when `path` names something (links followed) that is not a regular file.
bool existsAndIsNotRegular(const QString& path);

// The reason given for a name that is not a regular file.
QString notRegularReason();

}  // namespace settings
