#pragma once
#include <QString>

// The folder part of an executable's path, ending in exactly one '/'.
QString AppFolderOf(const QString& executablePath);
