#include "ports/PortSystem.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ports {

std::string runtimeFolder()
{
    return runtimeFolderFrom(std::getenv("XDG_RUNTIME_DIR"), ::getuid());
}

FolderStatus folderStatus(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return {};
    return {S_ISDIR(info.st_mode), unsigned(info.st_uid), unsigned(info.st_mode & 07777)};
}

bool isStaleBoardLink(const std::string& portsFolder, const std::string& portName)
{
    // A running board holds the lock; a lock file nobody holds was left by a board that died,
    // and its pseudo-terminal may since belong to something else.
    const std::string lock = portsFolder + "/" + lockFileName(portName);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool stale = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return stale;
}

std::string resolvePortIn(const std::string& name, const std::string& runtime, unsigned uid)
{
    const int number = listPortNumber(name);
    if (number == 0)
        return {};
    const std::string ports = portsFolder(runtime);
    const std::string virtualPort = ports + "/" + name;
    struct stat target {};
    // stat() follows the link: a link to a terminal that is gone does not count.
    if (!runtime.empty() && ::stat(virtualPort.c_str(), &target) == 0
        && checkRuntimeFolder(folderStatus(runtime), uid) == FolderVerdict::Safe
        && checkPrivateFolder(folderStatus(lumatrakFolder(runtime)), uid) == FolderVerdict::Safe
        && checkPrivateFolder(folderStatus(ports), uid) == FolderVerdict::Safe && !isStaleBoardLink(ports, name))
        return virtualPort;
    return "/dev/ttyACM" + std::to_string(number - 1);
}

std::string resolvePort(const std::string& name)
{
    return resolvePortIn(name, runtimeFolder(), ::getuid());
}

}  // namespace ports
