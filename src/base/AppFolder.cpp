/*
 * Derives folder paths by cutting an executable's path at its last slash and by trying start
 * folders in order of preference.
 */
#include "base/AppFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace base {

namespace {

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

bool isWritableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    // Qt returns an empty documents path when it cannot determine one; that counts as not
    // writable.
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

}  // namespace

QString AppFolderOf(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    // Keeps the slash itself: "/opt/a/prog" gives "/opt/a/".
    return withSlash(slash < 0 ? QString() : executablePath.left(slash + 1));
}

QString DialogStartFolder(const QString& appFolder)
{
    if (isWritableFolder(appFolder))
        return withSlash(appFolder);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (isWritableFolder(documents))
        return withSlash(documents);
    // The last resort, taken without a test for writability.
    return withSlash(QDir::homePath());
}

}  // namespace base
