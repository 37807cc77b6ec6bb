#include "link/PortNames.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace serial {

int listPortNumber(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM")) || name.size() < 4 || name.size() > 5)
        return 0;
    const QStringView digits = QStringView(name).mid(3);
    if (digits.front() == QLatin1Char('0'))
        return 0;
    int value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + (c.unicode() - '0');
    }
    return value >= 1 && value <= 20 ? value : 0;
}

#ifdef Q_OS_WIN
// Windows has no virtual ports: only the name itself is opened.
bool isPrivateFolder(const QString&, unsigned) { return false; }
bool isSafeRuntimeFolder(const QString&, unsigned) { return false; }
#else
namespace {
// The status of the directory at `path`; false when there is none.
bool statFolder(const QString& path, struct stat& info)
{
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

bool isPrivateFolder(const QString& path, unsigned uid)
{
    struct stat info {};
    return statFolder(path, info) && info.st_uid == uid && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSafeRuntimeFolder(const QString& path, unsigned uid)
{
    struct stat info {};
    if (!statFolder(path, info))
        return false;
    // Like /tmp, a sticky folder lets nobody else rename or remove what we keep in it.
    const bool ownerOk = info.st_uid == uid || info.st_uid == 0;
    const bool writeOk = (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
    return ownerOk && writeOk;
}
#endif

QString runtimeFolder()
{
#ifdef Q_OS_WIN
    return QString();
#else
    const QString fromEnv = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!fromEnv.isEmpty() && fromEnv.startsWith(QLatin1Char('/')))
        return fromEnv;
    return QStringLiteral("/tmp/lumatrak-%1").arg(::getuid());
#endif
}

bool isStaleBoardLink(const QString& portsFolder, const QString& name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(portsFolder);
    Q_UNUSED(name);
    return false;
#else
    // A running virtual board holds ".COMn.lock" locked; a lock file nobody holds was left by a
    // board that died, and its pseudo-terminal may since belong to something else.
    const QByteArray lock = QFile::encodeName(portsFolder + QStringLiteral("/.") + name + QStringLiteral(".lock"));
    const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool stale = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return stale;
#endif
}

QString resolvePortIn(const QString& name, const QString& runtime, unsigned uid)
{
    const int number = listPortNumber(name);
    if (number == 0)
        return QString();
    const QString lumatrak = runtime + QStringLiteral("/lumatrak");
    const QString ports = lumatrak + QStringLiteral("/ports");
    const QString virtualPort = ports + QLatin1Char('/') + name;
    // exists() follows the link: a link left behind by a board that is gone does not count.
    if (!runtime.isEmpty() && QFileInfo::exists(virtualPort) && isSafeRuntimeFolder(runtime, uid) &&
        isPrivateFolder(lumatrak, uid) && isPrivateFolder(ports, uid) && !isStaleBoardLink(ports, name))
        return virtualPort;
    return QStringLiteral("/dev/ttyACM%1").arg(number - 1);
}

QString resolvePort(const QString& name)
{
#ifdef Q_OS_WIN
    return listPortNumber(name) ? name : QString();
#else
    return resolvePortIn(name, runtimeFolder(), ::getuid());
#endif
}

}  // namespace serial
