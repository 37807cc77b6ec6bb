#pragma once
#include <QString>

namespace base {

// The folder part of an executable's path, ending in exactly one '/'.
QString AppFolderOf(const QString& executablePath);

// Where the file dialogs start: `appFolder` when the user may write there; otherwise (an installed
// program in /usr/bin) the user's documents folder when that is writable, else the home folder.
// Ends in one '/'.
QString DialogStartFolder(const QString& appFolder);

}  // namespace base
