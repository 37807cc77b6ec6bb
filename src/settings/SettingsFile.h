#pragma once
// Reading and writing settings files on disk.
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace settings {

// No settings file comes anywhere near this; a larger one is not read.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;

// A file that cannot be created, written or opened; the message names the file and the reason.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& message);
};

// Replaces or creates `path` with `lines`, each ended by CR LF. The new content goes to a
// temporary file beside it that is renamed over the old one only when completely written,
// so a failure leaves any old file as it was. A read-only existing file is not replaced, nor
// anything that is not a regular file (a device node, a FIFO).
void writeSettingsFile(const QString& path, const QStringList& lines);

// The lines of `path` by the reading rules of splitLines(); nullopt for a file larger than
// kMaxFileSize, which is not read whole. Only a regular file is read: a FIFO or a device is
// refused at once (FileError) instead of blocking.
std::optional<QStringList> readSettingsFile(const QString& path);

}  // namespace settings
