#pragma once
// What the tests of the real lumatrak-board program (headless, driven through its virtual port as
// a host would) share: the program, and the folders they lay out for it.
#include "BoardClient.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace boardproctest {

using boardtest::BoardProcess;
using boardtest::TtyHost;

inline const QString kBinary = QStringLiteral(LUMATRAK_BOARD_BINARY);

// A private runtime folder and the board's ports folder in it, as the tests lay them out.
class BoardProcessFixture : public QObject {
protected:
    QString makeRuntime(QTemporaryDir& dir);
    // <runtime>/lumatrak/ports as a board would make it; empty on failure.
    QString makePorts(const QString& runtime);
};

inline QString BoardProcessFixture::makeRuntime(QTemporaryDir& dir)
{
    const QString runtime = dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    chmod(runtime.toLocal8Bit().constData(), 0700);
    return runtime;
}

inline QString BoardProcessFixture::makePorts(const QString& runtime)
{
    const QString ports = runtime + QStringLiteral("/lumatrak/ports");
    if (!QDir().mkpath(ports))
        return QString();
    chmod((runtime + "/lumatrak").toLocal8Bit().constData(), 0700);
    chmod(ports.toLocal8Bit().constData(), 0700);
    return ports;
}

}  // namespace boardproctest
