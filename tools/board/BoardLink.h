#pragma once
// Drives a BoardSession from the master side of the virtual port: reads what the host writes
// (paced to a byte rate when asked), writes the replies, decodes and optionally saves frames, and
// rides out the host closing and re-opening the port.
#include "BoardSession.h"
#include "FrameDecoder.h"
#include "FrameFiles.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace board {

class BoardLink : public QObject, private SessionSink {
    Q_OBJECT
public:
    explicit BoardLink(int masterFd, QObject* parent = nullptr);

    // The link is a device that hangs up when its cable is pulled (not a pseudo-terminal's
    // master): on a hang-up the board starts over as after a power cycle, and `reopen` (which
    // closes the dead descriptor and opens the device again, -1 while it cannot) is tried every
    // kReopenPollMs until it gives a descriptor.
    void setReopen(std::function<int()> reopen) { reopen_ = std::move(reopen); }

    // Bytes per second the board drains at most; 0 as fast as they come.
    void setRate(qint64 bytesPerSecond);
    void setStopAfter(quint64 frames) { session_.setStopAfter(frames); }
    bool saveFramesTo(const QString& folder, QString* error) { return files_.open(folder, error); }

    // The board's stop button; false when not in capture mode.
    bool stop();

    // Quiet time on the line that ends the tail of frames in flight after a stop.
    static constexpr int kQuietGapMs = 200;
    // Replies waiting for a host that reads nothing; beyond this they are dropped.
    static constexpr std::size_t kMaxQueuedReplyBytes = 64 * 1024;
    static constexpr int kReopenPollMs = 50;

    const BoardSession& session() const { return session_; }
    const QImage& lastFrame() const { return image_; }
    bool hostOpen() const { return hostOpen_; }

signals:
    void frameDecoded(const QImage& image, quint64 number);
    void boardModeChanged(board::BoardMode mode);
    void hostChanged(bool open);
    // What went over the line and other things worth telling a person.
    void note(const QString& text);

private:
    void attach(int fd);
    void readAvailable();
    void watchForReopen();
    void hostWentAway();
    void writeQueued();
    void watchStopTail();

    void send(std::string_view bytes) override;
    void frameReceived(std::span<const std::uint8_t> frame, const FrameGeometry& geometry,
                       std::uint64_t number) override;
    void lineReceived(std::string_view line) override;
    void modeChanged(BoardMode mode) override;

    int fd_;
    BoardSession session_;
    QSocketNotifier* readable_;
    // Replies go out without ever blocking the event loop (signals and the window stay live
    // while a host reads nothing); what the line does not take waits here.
    QSocketNotifier* writable_;
    std::string outQueue_;
    QTimer quiet_;
    QTimer reopenPoll_;
    QTimer pace_;
    QElapsedTimer clock_;
    qint64 rate_ = 0;
    double credit_ = 0;
    qint64 lastRefill_ = 0;
    bool hostOpen_ = true;
    std::function<int()> reopen_;
    std::vector<std::uint8_t> buffer_;
    QImage image_;
    FrameFiles files_;
};

}  // namespace board
