#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <utility>

#include "app/ConsoleText.h"
#include "app/StartupWork.h"
#include "app/headless/CommandLine.h"
#include "app/headless/ConsoleDialogs.h"
#include "app/headless/ExitStatus.h"
#include "app/headless/HeadlessRun.h"
#include "app/headless/PrintableText.h"
#include "app/headless/StopSignals.h"
#include "main_form/TMain.h"
#include "serial/ComPort.h"
#include "widgets/ScreenFit.h"

namespace {

void setUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("Lumatrak"));
    // The design's fonts, or the closest metric-compatible ones where they are missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans")});
}

// The installed menu entry (lumatrak.desktop) and icon: desktops match the window to the entry,
// and the window shows the icon, from the icon theme or else the installed file (a desktop-less
// session has no theme).
[[maybe_unused]] void setWindowIcon()
{
    const QString iconFile = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons/hicolor/256x256/apps/lumatrak.png"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("lumatrak"), QIcon(iconFile)));
}

// Runs `then` once the window's first frame has been drawn: after the event loop has finished
// the first paint, which flushes the frame to the screen.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget* window, std::function<void()> then) : then_(std::move(then))
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(this, then_, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> then_;
};

int runWindow(int argc, char** argv)
{
    // Before the application object, so that it runs beside the toolkit's start.
    app::StartupWork work;
    QApplication app(argc, argv);
    setUpApplication();
    work.applicationReady();
    const auto helperDone = qScopeGuard([&work] { work.joinHelper(); });
    QGuiApplication::setDesktopFileName(QStringLiteral("lumatrak"));
    main_form::TMainDeps deps;
    deps.windows = work.takeWindowSystem();
    main_form::TMain window(std::move(deps));
    // Inside the screen from the start where the system knows the window's frame already
    // (Windows), else once it is on the screen with its frame.
    window.winId();
    widgets::fitToScreen(&window);
    window.show();
    // Reading the icon theme waits until the window is on the screen: the icon can come a
    // moment later, the window not.
    const AfterFirstFrame icon(&window, [&window] {
        widgets::fitToScreen(&window);
#ifndef Q_OS_WIN
        // On Windows the window has the program's own icon (its resources).
        setWindowIcon();
#endif
    });
    return app.exec();
}

// One line each: whatever control characters outside input brought in are shown escaped.
void printLine(FILE* to, const char* prefix, const QString& line)
{
    app::writeText(to, QLatin1String(prefix) + headless::printable(line) + QLatin1Char('\n'));
}

// The window's own handlers with the window never shown. Its widgets live on the offscreen
// platform, so no screen is needed for them; the capture still talks to the X display itself.
int runHeadless(char* program, const headless::RunOptions& options)
{
    // Before any thread starts, so that every thread leaves SIGINT, SIGTERM and SIGHUP to the run.
    headless::StopSignals::block();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees none of the run's arguments (a task text must not be taken for a Qt option).
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    setUpApplication();

    const headless::LineSink out = [](const QString& line) { printLine(stdout, "", line); };
    const headless::LineSink err = [](const QString& line) { printLine(stderr, "lumatrak: ", line); };
    headless::ConsoleDialogs dialogs(err);
    main_form::TMainDeps deps;
    deps.dialogs = &dialogs;
    main_form::TMain window(std::move(deps));
    headless::HeadlessRun run(options, window, dialogs, out, err);
    headless::StopSignals stops;
    if (!stops.ok())
        err(QStringLiteral("cannot watch for SIGINT, SIGTERM and SIGHUP"));
    QObject::connect(&stops, &headless::StopSignals::stopRequested, &run, &headless::HeadlessRun::requestStop);
    // A write that waits for the board notices a stop at once.
    window.comPort().SetCancelDescriptor(stops.descriptor());
    return run.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // Read before any display is needed, so --help and --version work anywhere.
    const headless::CommandLine line = headless::parseCommandLine(app::commandLineArguments(argc, argv));
    if (line.command != headless::Command::Window)
        app::useParentConsole();
    switch (line.command) {
    case headless::Command::Window:
        return runWindow(argc, argv);
    case headless::Command::Run:
        return runHeadless(argv[0], line.run);
    case headless::Command::Help:
        app::writeText(stdout, headless::usageText());
        return 0;
    case headless::Command::Version:
        app::writeText(stdout, headless::versionText() + QLatin1Char('\n'));
        return 0;
    case headless::Command::Invalid:
        printLine(stderr, "lumatrak: ", line.error + QStringLiteral(" (see lumatrak --help)"));
        return headless::ExitBadArguments;
    }
    return headless::ExitBadArguments;
}
