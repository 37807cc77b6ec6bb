#pragma once
#include <QString>
#include <QStringList>

namespace base {

// The folder part of an executable's path, ending in exactly one '/'.
QString AppFolderOf(const QString& executablePath);

// The folders an installed program lives below: on Windows the Program Files folders, elsewhere
// /usr and /opt. Each ends in one '/'.
QStringList InstallFolders();

// Where the file dialogs start: `appFolder` when the program is not installed (below none of
// `installFolders`) and the user can create a file there; otherwise the user's documents folder
// when a file can be created there, else the home folder. Ends in one '/'.
QString DialogStartFolder(const QString& appFolder, const QStringList& installFolders);
// The same for this system's install folders.
QString DialogStartFolder(const QString& appFolder);

}  // namespace base
