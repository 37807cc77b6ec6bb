/*
 * Cuts a path after its last '/': "/opt/a/run" gives "/opt/a/", a bare "run" gives "/".
 */
#include "app/AppFolder.h"

QString AppFolderOf(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QString() : executablePath.left(slash + 1);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
