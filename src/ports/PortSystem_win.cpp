#include "ports/PortSystem.h"

#include <windows.h>

#include <iterator>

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
    return portNumber(name) ? name : std::string();
}

std::string resolvePort(const std::string& name)
{
    return resolvePortIn(name, {}, 0);
}

std::vector<std::string> systemPorts()
{
    // Every serial port driver (usbser.sys for USB-CDC included) lists its ports here, one value
    // per device whose data is the port's name.
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = DWORD(std::size(valueName));
        wchar_t data[64] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for the end the data may lack
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // A value too long for a port name is no port name.
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::string name;
        for (const wchar_t* c = data; *c && c < data + dataBytes / sizeof(wchar_t); ++c)
            name.push_back(*c < 0x80 ? char(*c) : '?');
        if (portNumber(name))
            names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

}  // namespace ports
