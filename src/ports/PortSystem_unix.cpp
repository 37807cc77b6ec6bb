#include "ports/PortSystem.h"

#include <cstdlib>
#include <dirent.h>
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
    const int number = portNumber(name);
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

namespace {

// The names in `folder`, without "." and "..": empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

std::vector<std::string> systemPortsIn(const std::string& devFolder, const std::string& runtime, unsigned uid)
{
    std::vector<std::string> names;
    const std::string acm = "ttyACM";
    for (const std::string& entry : folderEntries(devFolder)) {
        // ttyACM<n-1> exactly, the number without leading zeros, is COMn.
        const std::string digits = entry.starts_with(acm) ? entry.substr(acm.size()) : std::string();
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos
            || (digits.size() > 1 && digits[0] == '0'))
            continue;
        const std::string port = "COM" + std::to_string(std::stoi(digits) + 1);
        if (portNumber(port))
            names.push_back(port);
    }
    if (!runtime.empty()) {
        const std::string folder = portsFolder(runtime);
        for (const std::string& entry : folderEntries(folder))
            if (portNumber(entry) && resolvePortIn(entry, runtime, uid) == folder + "/" + entry)
                names.push_back(entry);
    }
    return names;
}

std::vector<std::string> systemPorts()
{
    return systemPortsIn("/dev", runtimeFolder(), ::getuid());
}

}  // namespace ports
