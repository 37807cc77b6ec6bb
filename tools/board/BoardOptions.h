#pragma once
// The board's command line.
#include <QString>
#include <QStringList>

namespace board {

struct BoardOptions {
    int port = 1;             // COM1 .. COM256
    bool portGiven = false;
    QString device;           // serve this serial device instead of a pseudo-terminal; empty: none
    bool headless = false;    // no window, no display needed
    QString saveFrames;       // folder for frame-NNNN.png; empty: none
    quint64 stopAfter = 0;    // send LM_STOP_OK after this many frames of a capture; 0: never
    qint64 rate = 0;          // drain at most this many bytes per second; 0: unlimited
    bool quiet = false;       // no dialogue trace on stderr
    bool help = false;
    QString error;            // set when the command line is wrong
};

// `arguments` includes the program name first, as QCoreApplication::arguments() gives it.
BoardOptions parseOptions(const QStringList& arguments);
QString usageText();

// Whether the arguments need no window: --headless, or --help (decided before any application
// object exists).
bool wantsHeadless(int argc, char** argv);

// Whether the window face can reach a display: $DISPLAY, $WAYLAND_DISPLAY or an explicit
// QT_QPA_PLATFORM.
bool displayConfigured();

}  // namespace board
