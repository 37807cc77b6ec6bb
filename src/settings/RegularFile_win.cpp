#include "settings/RegularFile.h"

#include <QFileInfo>

namespace settings {

QString openRegularForReading(QFile& file)
{
    // Windows has no FIFOs in the file system; device names (CON, NUL, COM1) are no files.
    if (!QFileInfo(file.fileName()).isFile())
        return QFileInfo::exists(file.fileName()) ? notRegularReason() : QStringLiteral("No such file.");
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return {};
}

bool existsAndIsNotRegular(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
}

}  // namespace settings
