#pragma once
// What the serial library's tests share: a board on a virtual port and the port for it, frames
// that differ, what a write threw, a board that reads again in time, and the real-time signal
// another part of the program handles.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "BoardPty.h"
#include "VirtualPorts.h"
#include "serial/ComPort.h"

namespace linktest {

inline bool endsWithErrorCode(const QString& message)
{
    static const QRegularExpression code(QStringLiteral(" \\(error code: -?\\d+\\)$"));
    return code.match(message).hasMatch();
}

inline QByteArray pattern(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A board on virtual port COM1 and the port the program would use for it, still closed.
struct Line {
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    serial::ComPort port;
    Line()
    {
        ports.registerPort(1, board);
        port.SetPort(QStringLiteral("COM1"));
    }
    bool ready() const { return ports.isValid() && board.isOpen(); }
};

inline QString timedOutMessage()
{
    return QStringLiteral("Error writing to COM1: the device takes no more data (write timed out) (error code: %1)")
        .arg(int(QSerialPort::TimeoutError));
}

// What a write threw; empty when it returned.
inline QString writeError(serial::ComPort& port, const QByteArray& bytes)
{
    try {
        port.Write(bytes.constData(), bytes.size());
    } catch (const serial::ComPortError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Lets a board that stopped read again after `ms` (unless cancelled first), so that a write
// that never times out ends and fails its test instead of hanging it.
class Rescue {
public:
    Rescue(ptytest::BoardPty& board, int ms)
        : thread_([this, &board, ms] {
              for (int waited = 0; waited < ms && !cancelled_; waited += 10)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!cancelled_)
                  board.setReading(true);
          })
    {
    }
    ~Rescue()
    {
        cancelled_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

// A real-time signal another part of the program handles: the port's writing must leave it be.
inline volatile std::sig_atomic_t foreignSignals = 0;
inline void onForeignSignal(int)
{
    foreignSignals = foreignSignals + 1;
}

// Installs onForeignSignal for SIGRTMAX, before any write of the process picks its signal; 0 on
// success, as sigaction.
inline int takeForeignSignal()
{
    struct sigaction action {};
    action.sa_handler = onForeignSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGRTMAX, &action, nullptr);
}

// Frames that differ from one another, as consecutive pictures do.
inline QByteArray frameNumber(int n, qsizetype size = 153600)
{
    QByteArray bytes = pattern(size);
    for (qsizetype i = 0; i < size; i += 97)
        bytes[i] = char(n);
    return bytes;
}

}  // namespace linktest
