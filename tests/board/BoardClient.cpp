/*
 * Runs a program as a child process and talks to a tty as a host would. BoardProcess gathers the
 * child's output in two growing strings; start() searches them for the port announcement and takes
 * from it the port name that linkPath() needs. Its waits go in short steps, so that they notice
 * new text, the child's end and the deadline. TtyHost puts the tty in raw mode, writes bytes and
 * returns replies line by line, keeping what it read past a line end for the next call.
 */
#include "BoardClient.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace boardtest {

BoardProcess::BoardProcess(const QString& binary, const QString& runtime)
    : binary_(binary), runtime_(runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    process_.setProcessEnvironment(env);
    process_.setProgram(binary_);
}

BoardProcess::~BoardProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        ::kill(pid_t(process_.processId()), SIGTERM);
        // SIGTERM lets the child clean up after itself; it is killed only if it is still there
        // after ten seconds.
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

void BoardProcess::unsetEnv(const QString& name)
{
    // processEnvironment() returns a copy, so the change has to be set back, and it only reaches a
    // child started later.
    QProcessEnvironment env = process_.processEnvironment();
    env.remove(name);
    process_.setProcessEnvironment(env);
}

QString BoardProcess::linkPath() const
{
    return runtime_ + QStringLiteral("/lumatrak/ports/") + portName_;
}

void BoardProcess::collect()
{
    // Reading empties QProcess's buffers, so the text is appended here and later searches still
    // see all of it.
    out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
    err_ += QString::fromLocal8Bit(process_.readAllStandardError());
}

QString BoardProcess::out()
{
    collect();
    return out_;
}

QString BoardProcess::err()
{
    collect();
    return err_;
}

bool BoardProcess::start(const QStringList& arguments, QString* error)
{
    process_.setArguments(arguments);
    process_.start();
    if (!process_.waitForStarted(15000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(binary_, process_.errorString());
        return false;
    }
    // Multiline, because other output may come before the announcement. "lumatrak-board: COM20 ->
    // /dev/pts/3" gives the port name COM20 and the device /dev/pts/3.
    static const QRegularExpression started(QStringLiteral("^lumatrak-board: (COM\\d+|device) -> (\\S+)$"),
                                            QRegularExpression::MultilineOption);
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        collect();
        const auto m = started.match(out_);
        if (m.hasMatch()) {
            portName_ = m.captured(1);
            devicePath_ = m.captured(2);
            return true;
        }
        if (process_.state() == QProcess::NotRunning)
            break;
        process_.waitForReadyRead(100);
    }
    collect();
    *error = QStringLiteral("the board did not announce its port; stdout: %1 stderr: %2").arg(out_, err_);
    return false;
}

// A child still running after 20 seconds gives -1 and is left for the destructor to end; a crash
// gives -1 too.
int BoardProcess::runToExit(const QStringList& arguments)
{
    process_.setArguments(arguments);
    process_.start();
    if (!process_.waitForFinished(20000))
        return -1;
    collect();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool BoardProcess::launch(const QStringList& arguments, QString* error)
{
    process_.setArguments(arguments);
    process_.start();
    if (process_.waitForStarted(15000))
        return true;
    *error = QStringLiteral("cannot start %1: %2").arg(binary_, process_.errorString());
    return false;
}

bool BoardProcess::waitFor(QString (BoardProcess::*stream)(), const QString& needle, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!(this->*stream)().contains(needle)) {
        // Looks once more, since the last text may have come in after the check above.
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return (this->*stream)().contains(needle);
        // This wakes for standard output, the current read channel; text on standard error is
        // picked up when the 50 ms step ends.
        process_.waitForReadyRead(50);
    }
    return true;
}

bool BoardProcess::waitForErr(const QString& needle, int timeoutMs)
{
    return waitFor(&BoardProcess::err, needle, timeoutMs);
}

bool BoardProcess::waitForOut(const QString& needle, int timeoutMs)
{
    return waitFor(&BoardProcess::out, needle, timeoutMs);
}

bool BoardProcess::writeStdin(const QByteArray& bytes)
{
    return process_.write(bytes) == bytes.size() && process_.waitForBytesWritten(5000);
}

bool BoardProcess::signal(int number)
{
    // Returns as soon as the signal is sent; waitForExit() does the waiting.
    return ::kill(pid_t(process_.processId()), number) == 0;
}

bool BoardProcess::waitForExit(int timeoutMs)
{
    const bool done = process_.waitForFinished(timeoutMs);
    collect();
    return done;
}

bool TtyHost::open(const QString& path)
{
    close();
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, O_CLOEXEC keeps it out
    // of programs started later.
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    termios t {};
    if (tcgetattr(fd_, &t) == 0) {
        // Without raw mode the tty could echo replies back and translate the CR and LF that
        // readReply() looks for.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    pending_.clear();
    return true;
}

void TtyHost::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

qsizetype TtyHost::writeSome(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // With O_NONBLOCK set, a full line ends the loop here and the caller gets a short count.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool TtyHost::write(const QByteArray& bytes)
{
    return writeSome(bytes) == bytes.size();
}

qsizetype TtyHost::writeWhatFits(const QByteArray& bytes)
{
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const qsizetype done = writeSome(bytes);
    // Put back so that write() waits for room again.
    fcntl(fd_, F_SETFL, flags);
    return done;
}

QByteArray TtyHost::readReply(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // An earlier read may have brought more than one line: from "A\r\nB" this returns "A\r\n"
        // and keeps "B".
        const qsizetype end = pending_.indexOf("\r\n");
        if (end >= 0) {
            const QByteArray line = pending_.left(end + 2);
            pending_.remove(0, end + 2);
            return line;
        }
        const int left = int(deadline.remainingTime());
        if (left <= 0 || fd_ < 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char bytes[256];
        const ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n > 0)
            pending_.append(bytes, n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    // Hands over the unfinished line and empties the buffer, so that it does not end up in front
    // of the next reply.
    QByteArray rest;
    rest.swap(pending_);
    return rest;
}

}  // namespace boardtest
