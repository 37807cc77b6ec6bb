#include <QApplication>
#include <QFont>
#include <QStringList>

#include <cstdio>

#include "app/headless/CommandLine.h"
#include "main_form/TMain.h"

namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int runWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumatrak"));
    // The design's fonts, or the closest metric-compatible ones where they are missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans")});
    main_form::TMain window;
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // Read before any display is needed, so --help and --version work anywhere.
    const headless::CommandLine line = headless::parseCommandLine(argumentsOf(argc, argv));
    switch (line.command) {
    case headless::Command::Window:
        return runWindow(argc, argv);
    case headless::Command::Help:
        std::fputs(headless::usageText().toLocal8Bit().constData(), stdout);
        return 0;
    case headless::Command::Version:
        std::printf("%s\n", headless::versionText().toLocal8Bit().constData());
        return 0;
    case headless::Command::Invalid:
        std::fprintf(stderr, "lumatrak: %s\n", line.error.toLocal8Bit().constData());
        std::fputs(headless::usageText().toLocal8Bit().constData(), stderr);
        return 2;
    }
    return 2;
}
