// Port names on Windows: the list names open as they are; there are no virtual ports; the ports
// beyond the list come from the registry.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "ports/PortRules.h"
#include "ports/PortSystem.h"

TEST_CASE("a list name opens as it is, anything else opens nothing")
{
    // COM20 and COM23 stand for numbers with more than one digit; a name the rules accept comes
    // back unchanged.
    CHECK(ports::resolvePort("COM1") == "COM1");
    CHECK(ports::resolvePort("COM20") == "COM20");
    CHECK(ports::resolvePort("COM23") == "COM23");
    // Each name misses by one detail: COM0 and COM257 lie just outside 1 to 256, COM01 has a
    // leading zero, com3 is lower case and "COM3 " ends in a blank. None may be tidied into a
    // port.
    for (const char* name : {"", "COM0", "COM257", "COM01", "com3", "COM3 ", "/dev/ttyACM0"}) {
        CAPTURE(std::string(name));
        CHECK(ports::resolvePort(name).empty());
    }
}

TEST_CASE("no runtime folder and no board links")
{
    CHECK(ports::runtimeFolder().empty());
    CHECK_FALSE(ports::isStaleBoardLink("C:\\", "COM1"));
    CHECK_FALSE(ports::folderStatus("C:\\").folder);
}

TEST_CASE("the ports of the SERIALCOMM key, as the system lists them")
{
    // A value of our own beside whatever the system has put there, taken out again afterwards.
    HKEY key = nullptr;
    REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS);
    const auto put = [&](const wchar_t* name, const wchar_t* data, DWORD type = REG_SZ) {
        // The size is in bytes and takes in the closing null: COM231 is 6 characters, so 7 x 2 =
        // 14 bytes with the 2-byte wchar_t of Windows.
        const DWORD bytes = DWORD((std::wcslen(data) + 1) * sizeof(wchar_t));
        return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
    };
    const auto has = [](const std::string& name) {
        const std::vector<std::string> names = ports::systemPorts();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Of the three values only this one is both a REG_SZ and a port name; the second fails by its
    // data, the third by its type.
    REQUIRE(put(L"\\Device\\LumatrakTest0", L"COM231"));
    REQUIRE(put(L"\\Device\\LumatrakTest1", L"not a port"));
    REQUIRE(put(L"\\Device\\LumatrakTest2", L"COM232", REG_EXPAND_SZ));
    CHECK(has("COM231"));
    CHECK_FALSE(has("not a port"));
    CHECK_FALSE(has("COM232"));
    CHECK(ports::portsBeyondList(ports::systemPorts()).back() == "COM231");
    for (const wchar_t* name : {L"\\Device\\LumatrakTest0", L"\\Device\\LumatrakTest1", L"\\Device\\LumatrakTest2"})
        RegDeleteValueW(key, name);
    RegCloseKey(key);
    // This holds only if systemPorts() reads the key afresh on each call, since COM231 was listed
    // before the value was deleted.
    CHECK_FALSE(has("COM231"));
}
