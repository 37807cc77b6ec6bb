/*
 * Asks the file system whether the current user lacks read and write rights on the device, and
 * words the advice from the device's mode bits and group.
 */
#include "serial/PortAccess.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace serial {

namespace {

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    // The entry's strings live in buffer, so the name is copied before buffer goes. An unknown id
    // returns 0 with found still null, hence both checks; the number then stands in for the name.
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return QString::number(gid);
    return QString::fromLocal8Bit(found->gr_name);
}

}  // namespace

QString accessHint(const QString& device)
{
    if (device.isEmpty())
        return QString();
    const QByteArray path = QFile::encodeName(device);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return QString();
    // The effective ids and capabilities, as the open itself uses them.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
        return QString();
    // Mode 0660 passes on to the group advice. Mode 0640 stops here, because joining the group
    // would grant reading alone.
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return QStringLiteral("Your user may not read and write %1.").arg(device);
    const QString group = groupName(info.st_gid);
    return QStringLiteral("Your user may not use %1: add your user to the group \"%2\" (sudo adduser $USER %2), then log in again.")
        .arg(device, group);
}

}  // namespace serial
