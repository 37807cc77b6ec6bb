#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "settings/RegularFile.h"
#include "settings/SettingsFormat.h"

namespace settings {

namespace {

[[noreturn]] void fail(const char* what, const QString& path, const QString& reason)
{
    throw FileError(QStringLiteral("%1 \"%2\". %3")
                        .arg(QString::fromLatin1(what), QDir::toNativeSeparators(path), reason));
}

}  // namespace

FileError::FileError(const QString& message) : std::runtime_error(message.toStdString()) {}

void writeSettingsFile(const QString& path, const QStringList& lines)
{
    const QByteArray bytes = encodeLines(lines);
    // The save renames a new file over the name: never over a device node or a FIFO.
    if (existsAndIsNotRegular(path))
        fail("Cannot create file", path, notRegularReason());
    QSaveFile file(path);
    // QSaveFile refuses an existing file that is not writable, and a folder it cannot write.
    // Unbuffered, so that a short write (full disk, size limit) shows here: commit() does not
    // notice when its final flush falls short and would rename a truncated file into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail("Cannot create file", path, file.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail("Cannot write file", path, reason);
        }
        done += n;
    }
    if (!file.commit())
        fail("Cannot write file", path, file.errorString());
}

std::optional<QStringList> readSettingsFile(const QString& path)
{
    QFile file(path);
    const QString refused = openRegularForReading(file);
    if (!refused.isEmpty())
        fail("Cannot open file", path, refused);
    if (!file.isSequential() && file.size() > kMaxFileSize)
        return std::nullopt;
    // Read one byte past the limit: that also tells an oversized device or a file that grew
    // meanwhile, without taking all of it into memory.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        fail("Cannot read file", path, file.errorString());
    if (bytes.size() > kMaxFileSize)
        return std::nullopt;
    return splitLines(bytes);
}

}  // namespace settings
