// Port names on Windows: the list names open as they are; there are no virtual ports.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include <string>

#include "ports/PortSystem.h"

TEST_CASE("a list name opens as it is, anything else opens nothing")
{
    CHECK(ports::resolvePort("COM1") == "COM1");
    CHECK(ports::resolvePort("COM20") == "COM20");
    for (const char* name : {"", "COM0", "COM21", "COM01", "com3", "COM3 ", "/dev/ttyACM0"}) {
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
