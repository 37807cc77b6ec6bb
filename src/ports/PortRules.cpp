/*
 * Parses port names and judges folders for the virtual ports. portNumber is the one parser:
 * listPortNumber narrows its range and portsBeyondList filters, sorts and deduplicates by it, with
 * 0 standing for a name that is no port. The path functions build on one another from the runtime
 * folder, and the two checks share one ownership and permission test.
 */
#include "ports/PortRules.h"

#include <algorithm>

namespace ports {

int portNumber(std::string_view name)
{
    // The size test must precede name[3]. Refusing a leading zero gives each number one spelling,
    // and three digits at most cannot overflow: "COM999" reaches 999 and becomes 0 below.
    if (!name.starts_with("COM") || name.size() < 4 || name.size() > 6 || name[3] == '0')
        return 0;
    int value = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value >= kMinPort && value <= kMaxSystemPort ? value : 0;
}

int listPortNumber(std::string_view name)
{
    const int value = portNumber(name);
    return value <= kMaxPort ? value : 0;
}

std::vector<std::string> portsBeyondList(std::vector<std::string> reported)
{
    // Names that are no port give 0, so they go out together with COM1 to COM20.
    std::erase_if(reported, [](const std::string& name) { return portNumber(name) <= kMaxPort; });
    std::sort(reported.begin(), reported.end(),
              [](const std::string& a, const std::string& b) { return portNumber(a) < portNumber(b); });
    // unique drops only neighbours; the sort has put equal names side by side.
    reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
    return reported;
}

std::string runtimeFolderFrom(const char* xdgRuntimeDir, unsigned uid)
{
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/')
        return xdgRuntimeDir;
    return "/tmp/lumatrak-" + std::to_string(uid);
}

std::string lumatrakFolder(const std::string& runtime)
{
    return runtime + "/lumatrak";
}

std::string portsFolder(const std::string& runtime)
{
    return lumatrakFolder(runtime) + "/ports";
}

std::string lockFileName(std::string_view portName)
{
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + std::string(...).
    std::string name(".");
    name.append(portName).append(".lock");
    return name;
}

FolderVerdict checkPrivateFolder(const FolderStatus& status, unsigned uid)
{
    if (!status.folder)
        return FolderVerdict::NotFolder;
    if (status.owner != uid)
        return FolderVerdict::OtherOwner;
    // Either bit is enough: 0775 & 0022 leaves 0020, while 0755 leaves 0.
    if (status.mode & (kGroupWrite | kOthersWrite))
        return FolderVerdict::OthersCanWrite;
    return FolderVerdict::Safe;
}

FolderVerdict checkRuntimeFolder(const FolderStatus& status, unsigned uid)
{
    // In a sticky folder nobody else can rename or remove what we keep there.
    if (status.folder && (status.mode & kSticky) && (status.owner == uid || status.owner == 0))
        return FolderVerdict::Safe;
    return checkPrivateFolder(status, uid);
}

}  // namespace ports
