#pragma once
// The virtual-port rules of PortRules.h applied to this system. On Windows there are no virtual
// ports: "COMn" is opened as it is.
#include <string>
#include <vector>

#include "ports/PortRules.h"

namespace ports {

// The runtime folder of the current user; empty on Windows.
std::string runtimeFolder();

// The status of `path`, following links; not a folder when there is nothing.
FolderStatus folderStatus(const std::string& path);

// True when the virtual board that made the link `portName` in `portsFolder` is gone: its lock
// file is there but nobody holds it.
bool isStaleBoardLink(const std::string& portsFolder, const std::string& portName);

// The device to open for `name`, looked up in `runtime` for the user `uid`; empty when the name
// is not a list name. Reads the file system, nothing else.
std::string resolvePortIn(const std::string& name, const std::string& runtime, unsigned uid);

// The device to open for `name` on this system; empty when the name opens nothing.
std::string resolvePort(const std::string& name);

#ifndef _WIN32
// The "COMn" names that open something in `devFolder` (/dev: COMn for every ttyACM<n-1>) and
// `runtime` (the virtual ports resolvePortIn would open for the user `uid`), in no set order.
std::vector<std::string> systemPortsIn(const std::string& devFolder, const std::string& runtime, unsigned uid);
#endif

// The "COMn" names of the ports this system has now, in no set order: on Windows the ports
// listed under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, on Linux systemPortsIn(/dev, runtime folder).
std::vector<std::string> systemPorts();

}  // namespace ports
