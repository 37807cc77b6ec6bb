/*
 * Picks the folder where file dialogs start, working on paths with forward slashes. The
 * one-argument DialogStartFolder supplies this system's install folders to the other, which
 * rejects an application folder below any of them, then probes the remaining candidates by
 * creating a temporary file.
 */
#include "base/AppFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace base {

namespace {

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Tried by creating a file: permission bits and the read-only attribute say nothing about an
// access list (NTFS) or a read-only mount.
bool isWritableFolder(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(withSlash(folder) + QStringLiteral(".lumatrak-write-test-XXXXXX"));
    return probe.open();  // removed again when it goes
}

bool isBelow(const QString& folder, const QString& parent)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    // The slash on both sides makes whole folder names match: "/optional/app/" is not below
    // "/opt/", while "/opt" itself counts as below. An empty parent is refused first, since
    // withSlash would make it "/", the start of every absolute Unix path.
    return !parent.isEmpty() && withSlash(QDir::cleanPath(folder)).startsWith(withSlash(QDir::cleanPath(parent)), names);
}

}  // namespace

QString AppFolderOf(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    return withSlash(slash < 0 ? QString() : executablePath.left(slash + 1));
}

QStringList InstallFolders()
{
    QStringList folders;
#ifdef Q_OS_WIN
    for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const QString folder = QDir::fromNativeSeparators(qEnvironmentVariable(variable));
        // Two of the variables can name the same folder, so the slash-ended form, as stored, is
        // compared.
        if (!folder.isEmpty() && !folders.contains(withSlash(folder), Qt::CaseInsensitive))
            folders << withSlash(folder);
    }
#else
    folders << QStringLiteral("/usr/") << QStringLiteral("/opt/");
#endif
    return folders;
}

QString DialogStartFolder(const QString& appFolder, const QStringList& installFolders)
{
    bool installed = false;
    for (const QString& folder : installFolders)
        installed = installed || isBelow(appFolder, folder);
    // The install test comes first, so no probe file is created in an installed program's folder,
    // even if the user could write there.
    if (!installed && isWritableFolder(appFolder))
        return withSlash(appFolder);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (isWritableFolder(documents))
        return withSlash(documents);
    // The last resort is not probed for writing.
    return withSlash(QDir::homePath());
}

QString DialogStartFolder(const QString& appFolder)
{
    return DialogStartFolder(appFolder, InstallFolders());
}

}  // namespace base
