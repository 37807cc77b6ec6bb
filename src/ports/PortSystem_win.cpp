/*
 * Folder and lock queries give fixed answers here, so resolving a port is only the list-name
 * check.
 */
#include "ports/PortSystem.h"

namespace ports {

std::string runtimeFolder()
{
    return {};
}

FolderStatus folderStatus(const std::string&)
{
    return {};
}

bool isStaleBoardLink(const std::string&, const std::string&)
{
    return false;
}

std::string resolvePortIn(const std::string& name, const std::string&, unsigned)
{
    // COM3 gives COM3, COM21 an empty string.
    return listPortNumber(name) ? name : std::string();
}

std::string resolvePort(const std::string& name)
{
    return resolvePortIn(name, {}, 0);
}

}  // namespace ports
