/*
 * Opens first and judges afterwards: the type check runs on the descriptor, so it concerns the
 * very file that will be read, even if the name is replaced meanwhile.
 */
#include "settings/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

QString openRegularForReading(QFile& file)
{
    // O_NONBLOCK: opening a FIFO or a terminal never waits; O_NOCTTY: a terminal never becomes
    // ours.
    const QByteArray name = QFile::encodeName(file.fileName());
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegularReason();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the QFile closes fd; a failed open leaves that to this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

bool existsAndIsNotRegular(const QString& path)
{
    struct stat info {};
    // A failed stat, such as for a missing name, gives false.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace settings
