// Kept apart from BoardPty.cpp: the kernel's termios2 header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace ptytest {

int lineSpeedOf(int fd)
{
    struct termios2 settings {};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    return int(settings.c_ospeed);
}

}  // namespace ptytest
