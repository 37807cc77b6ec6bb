// lumatrak-board: a virtual LCD board on a pseudo-terminal or a serial device, with a window or
// headless.
#include "BoardLink.h"
#include "BoardOptions.h"
#include "BoardWindow.h"
#include "DevicePort.h"
#include "SignalPipe.h"
#include "VirtualPort.h"
#include "ports/PortSystem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(FILE* to, const QString& text)
{
    std::fprintf(to, "lumatrak-board: %s\n", text.toLocal8Bit().constData());
    // Output to a pipe or file is buffered, so the flush lets a reader see each line at once.
    std::fflush(to);
}

// Lines on standard input: "stop" is the board's stop button.
class StdinCommands : public QObject {
public:
    StdinCommands(board::BoardLink& link, QObject* parent) : QObject(parent), link_(link)
    {
        notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

private:
    // Reads once per activation: a second read could block the event loop when no input is left.
    // Remaining input activates the notifier again.
    void readSome()
    {
        char bytes[512];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // A descriptor at end of input stays readable, so an enabled notifier would fire
            // without end.
            notifier_->setEnabled(false);  // end of input: nothing more to read
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = bytes[i];
            if (c == '\n' || c == '\r') {
                // For "stop\r\n" the CR runs the command and the LF then yields an empty line,
                // which handle() ignores.
                handle(line_.trimmed());
                line_.clear();
            } else if (line_.size() < 256) {
                // Characters past 256 are ignored until the line ends; the shortened line still
                // goes to handle().
                line_.append(c);
            }
        }
    }

    void handle(const QByteArray& line)
    {
        if (line.isEmpty())
            return;
        if (line == "stop") {
            if (!link_.stop())
                say(stderr, QStringLiteral("stop: not in capture mode"));
        } else {
            say(stderr, QStringLiteral("unknown input '%1' (the only command is: stop)").arg(QString::fromLocal8Bit(line)));
        }
    }

    board::BoardLink& link_;
    QSocketNotifier* notifier_;
    QByteArray line_;
};

}  // namespace

int main(int argc, char** argv)
{
    // The window question is settled before the options are parsed, because it selects the
    // application class, and QApplication needs a display.
    const bool noWindow = board::wantsHeadless(argc, argv);
    if (!noWindow && !board::displayConfigured()) {
        std::fputs("lumatrak-board: error: no display for the window (DISPLAY is not set); "
                   "use --headless, or start it from a desktop session\n",
                   stderr);
        return 2;
    }
    std::unique_ptr<QCoreApplication> app;
    if (noWindow)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    // arguments() needs the application object, so parsing comes after its construction.
    const board::BoardOptions options = board::parseOptions(QCoreApplication::arguments());
    if (options.help) {
        std::fputs(board::usageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        say(stderr, QStringLiteral("error: %1").arg(options.error));
        std::fputs(board::usageText().toLocal8Bit().constData(), stderr);
        return 2;
    }

    // Set up before the port, so that a signal during registration does not kill the process and
    // leave the link behind. Its byte waits in the pipe until the event loop runs.
    board::SignalPipe signalPipe;
    if (!signalPipe.ok()) {
        say(stderr, QStringLiteral("error: cannot watch for signals"));
        return 1;
    }

    // Exactly one of the two is set after the try block; later code tests port or devicePort to
    // tell the cases apart. Both are declared before link, so they are destroyed after it.
    std::unique_ptr<board::VirtualPort> port;
    std::unique_ptr<board::DevicePort> devicePort;
    try {
        if (!options.device.isEmpty())
            devicePort = std::make_unique<board::DevicePort>(options.device.toStdString());
        else
            port = std::make_unique<board::VirtualPort>(options.port, ports::runtimeFolder());
    } catch (const board::PortError& e) {
        say(stderr, QStringLiteral("error: %1").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
    if (port && port->replacedStaleLink())
        say(stderr, QStringLiteral("replaced the stale link %1 of a board that is gone")
                        .arg(QString::fromStdString(port->linkPath())));

    board::BoardLink link(port ? port->masterFd() : devicePort->fd());
    if (devicePort) {
        // The flag said follows the last result: of three failures in a row only the first is
        // noted, and a success clears it, so the next loss is noted again. The captured references
        // stay valid because their objects are declared before link.
        link.setReopen([&devicePort, &link, &options, said = false]() mutable {
            const int fd = devicePort->reopen();
            // Tell once why the device cannot be opened, not every 50 ms.
            if (fd < 0 && !said && !options.quiet)
                emit link.note(QString::fromStdString(devicePort->errorText()) + QStringLiteral("; trying again"));
            said = fd < 0;
            return fd;
        });
    }
    if (options.rate > 0)
        link.setRate(options.rate);
    if (options.stopAfter > 0)
        link.setStopAfter(options.stopAfter);
    if (!options.saveFrames.isEmpty()) {
        QString error;
        if (!link.saveFramesTo(options.saveFrames, &error)) {
            say(stderr, QStringLiteral("error: %1").arg(error));
            return 1;
        }
    }
    if (!options.quiet)
        QObject::connect(&link, &board::BoardLink::note, [](const QString& text) { say(stderr, text); });

    QObject::connect(&signalPipe, &board::SignalPipe::stopRequested, &link, [&link] {
        if (!link.stop())
            say(stderr, QStringLiteral("stop: not in capture mode"));
    });
    // The signal's number is not used: SIGINT, SIGTERM and SIGHUP alike end the loop with code 0.
    QObject::connect(&signalPipe, &board::SignalPipe::quitRequested, app.get(), [] { QCoreApplication::quit(); });
    StdinCommands stdinCommands(link, nullptr);

    const QString portName = port ? QString::fromStdString(port->portName()) : QStringLiteral("device");
    const QString device = port ? QString::fromStdString(port->devicePath()) : options.device;
    say(stdout, QStringLiteral("%1 -> %2").arg(portName, device));

    std::unique_ptr<board::BoardWindow> window;
    if (!options.headless) {
        window = std::make_unique<board::BoardWindow>(link, portName, device);
        window->show();
    }

    const int rc = app->exec();
    // The window was given a reference to link, so it goes first.
    window.reset();
    // Takes the link away before the summary is printed; the destructor's second call then finds
    // nothing to do.
    if (port)
        port->unregister();
    const board::BoardSession& s = link.session();
    say(stdout, QStringLiteral("summary: frames=%1 bytes=%2 incomplete=%3 dropped=%4 after-stop=%5")
                    .arg(s.frames()).arg(s.bytesReceived()).arg(s.pendingFrameBytes()).arg(s.droppedFrameBytes())
                    .arg(s.afterStopBytes()));
    return rc;
}
