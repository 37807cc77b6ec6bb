#pragma once
// Test helpers for the real lumatrak-board program: start it with a private runtime folder, and
// talk to it through its virtual port as a host would (a plain tty in raw mode). BoardProcess
// runs the lumatrak program the same way (launch).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace boardtest {

class BoardProcess {
public:
    BoardProcess(const QString& binary, const QString& runtime);
    ~BoardProcess();

    // Takes a variable out of the board's environment (before start).
    void unsetEnv(const QString& name);

    // Starts the board and waits for its "COMn -> device" line. False with a message on failure.
    bool start(const QStringList& arguments, QString* error);
    // Starts the program without waiting for anything it prints.
    bool launch(const QStringList& arguments, QString* error);
    // Runs the board expecting it to refuse to start; returns its exit code (-1 if it hung).
    int runToExit(const QStringList& arguments);

    QString portName() const { return portName_; }
    QString devicePath() const { return devicePath_; }
    QString linkPath() const;

    // Everything the board wrote so far.
    QString out();
    QString err();
    bool waitForErr(const QString& needle, int timeoutMs = 15000);
    bool waitForOut(const QString& needle, int timeoutMs = 15000);

    bool writeStdin(const QByteArray& bytes);
    // Sends the signal and, for an ending one, waits until the board has gone.
    bool signal(int number);
    bool waitForExit(int timeoutMs = 15000);
    QProcess& process() { return process_; }

private:
    void collect();
    bool waitFor(QString (BoardProcess::*stream)(), const QString& needle, int timeoutMs);

    QString binary_;
    QString runtime_;
    QProcess process_;
    QString out_, err_;
    QString portName_, devicePath_;
};

class TtyHost {
public:
    ~TtyHost() { close(); }
    bool open(const QString& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool write(const QByteArray& bytes);
    // Writes as much as the line takes now, never waiting; returns how many bytes it took.
    qsizetype writeWhatFits(const QByteArray& bytes);
    // Reads until a CR LF ends a line; returns the line with its CR LF, or what came before the
    // time ran out.
    QByteArray readReply(int timeoutMs = 15000);

private:
    // Writes until done or the line takes nothing more; returns how many bytes went.
    qsizetype writeSome(const QByteArray& bytes);

    int fd_ = -1;
    QByteArray pending_;
};

}  // namespace boardtest
