/*
 * Arguments and output both pass through the locale's 8-bit encoding, and useParentConsole() has
 * nothing to do here.
 */
#include "app/ConsoleText.h"

namespace app {

QStringList commandLineArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void writeText(std::FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

void useParentConsole()
{
}

}  // namespace app
