#pragma once
// The board's side of a serial line, for tests: a real pseudo-terminal whose slave the program
// opens as its port while the test holds the master.
//
//   BoardPty board;                     // openpty, both sides raw; QVERIFY(board.isOpen())
//   VirtualPorts ports;                 // private $XDG_RUNTIME_DIR with lumatrak/ports (0700)
//   ports.registerPort(1, board);       // <runtime>/lumatrak/ports/COM1 -> /dev/pts/N
//   ... the program opens "COM1" and writes ...
//   QCOMPARE(board.readExact(10), QByteArray("LM_SEARCH\r"));
//   board.write("LM_SEARCH_OK\r");      // a reply; the program sees it once events run
//   board.hangUp();                     // the cable is pulled: the master closes
//
// A thread reads the master from construction on, so the program's blocking writes (a whole
// frame included) never stall on a full pty buffer while the test thread is inside a handler.
// Everything received is kept in order until the test takes it. The waits pump the Qt event loop
// of the calling thread, so queued notifications and timers of the program run meanwhile.
// Timeouts are generous upper bounds for waiting, never something a test asserts on.
#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ptytest {

class BoardPty {
public:
    BoardPty();
    ~BoardPty();
    BoardPty(const BoardPty&) = delete;
    BoardPty& operator=(const BoardPty&) = delete;

    // False when openpty failed; errorString() says why.
    bool isOpen() const { return master_ >= 0; }
    QString errorString() const { return error_; }
    // The device the program opens, e.g. /dev/pts/7.
    QString slavePath() const { return slavePath_; }

    // Waits, pumping events, until n bytes have arrived or timeoutMs passed; removes and returns
    // them (fewer than n on timeout, so a QCOMPARE shows what did arrive).
    QByteArray readExact(qsizetype n, int timeoutMs = 10000);
    // Pumps events for settleMs, then removes and returns everything received. Use it to check
    // that nothing (or exactly something) was written after a synchronous action.
    QByteArray readAll(int settleMs = 200);
    // Removes and returns what has been received so far, without waiting.
    QByteArray takeReceived();
    // Number of bytes received and not yet taken.
    qsizetype receivedCount() const;

    // Writes the bytes to the program (its port receives them); false when the line is down.
    bool write(const QByteArray& bytes);

    // While paused the reader thread stops draining the master, so the pty buffer fills and the
    // program's writes stall (for timeout tests). Bytes already read are kept.
    void setReading(bool on);
    // The reader takes `n` more bytes, then stops as setReading(false) does, on its own thread:
    // a board that stops in the middle of whatever the program is writing. setReading(true)
    // resumes.
    void stopReadingAfter(qsizetype n);

    // A slow board: the reader takes at most `burstBytes` at a time and then rests `pauseMs`,
    // on its own thread, so the program's writes block for a while yet always progress (unlike
    // setReading toggled from the test thread, which cannot run while a write blocks it).
    // burstBytes 0 reads at full speed again.
    void setPace(qsizetype burstBytes, int pauseMs);

    // Pulls the cable: stops the reader and closes the master and the fixture's slave handle.
    // The program's port then sees a hang-up: its writes fail. Idempotent.
    void hangUp();
    bool isHungUp() const { return master_ < 0 && hungUp_; }

    // The output speed currently set on the line (by whoever opened the slave last configured
    // it), in baud; -1 when unknown. A pty keeps any speed, standard or not.
    int lineSpeed() const;

    // Pumps the Qt event loop for about ms milliseconds.
    static void pumpEvents(int ms);

private:
    void readerLoop();
    void stopReader();

    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up while the program closes and reopens
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool hungUp_ = false;
    QString slavePath_;
    QString error_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QByteArray received_;
    bool reading_ = true;
    qsizetype budget_ = -1;  // bytes to take before stopping; -1 no limit
    qsizetype burstBytes_ = 0;
    int pauseMs_ = 0;
    bool stop_ = false;
    std::thread reader_;
};

}  // namespace ptytest
