#pragma once
// The board's side of the dialogue, free of any port: bytes in, replies and frames out.
//
// Command mode: "LM_SEARCH" is answered "LM_SEARCH_OK". "LM_SETTINGS" opens a settings block that
// must go on with the mode, width and height lines and close with "LM_AKTIVE"; a valid block is
// answered "LM_AKTIVE_OK" and starts capture mode, anything else "LM_SETTINGS_ERR" (one answer per
// block, also for an "LM_AKTIVE" without a block). A block is answered at its "LM_AKTIVE" or at its
// fifth line, whichever comes first; a new "LM_SETTINGS" or "LM_SEARCH" drops an unfinished block
// without an answer. Other lines are ignored.
//
// Capture mode: every width x height x 2 bytes are one frame. A stop answers "LM_STOP_OK" and goes
// back to command mode; the bytes of an unfinished frame are dropped.
//
// After a stop the host may still be writing the frame it had begun (it learns of the stop only
// after its write): what arrives then is the tail of frames in flight, counted as after-stop bytes
// and never taken for a command. The tail ends at a quiet gap on the line (endStopTail(), told by
// whoever keeps the time) or at a command line glued to it ("...LM_SEARCH" CR), which is then
// handled as usual.
#include "BoardSettings.h"
#include "LineAssembler.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board {

enum class BoardMode { Command, Settings, Capture };
const char* modeName(BoardMode mode);

class SessionSink {
public:
    virtual ~SessionSink() = default;
    // Reply bytes for the host, CR LF included.
    virtual void send(std::string_view bytes) = 0;
    // A complete frame; `number` counts frames of the whole run from 1.
    virtual void frameReceived(std::span<const std::uint8_t> frame, const FrameGeometry& geometry,
                               std::uint64_t number) = 0;
    virtual void lineReceived(std::string_view /*line*/) {}
    virtual void modeChanged(BoardMode /*mode*/) {}
};

class BoardSession {
public:
    explicit BoardSession(SessionSink& sink,
                          std::size_t maxLineLength = LineAssembler::kDefaultMaxLength);

    // Stop on its own after this many frames of each capture session; 0 never.
    void setStopAfter(std::uint64_t frames) { stopAfter_ = frames; }

    void receive(std::span<const std::uint8_t> bytes);

    // The board's stop: in capture mode answers "LM_STOP_OK" and returns to command mode.
    // Returns false (and sends nothing) in any other mode.
    bool stop();

    // The host closed the port: its partial line, an unfinished settings block and the bytes of
    // an unfinished frame are forgotten, so the next open starts on a clean line and frame.
    void hostClosed();
    // The board lost its power with the cable (a USB device unplugged): as hostClosed(), and it
    // comes back in command mode, as a board does after a reset. The counts go on.
    void powerCycled();

    // The line has been quiet since the stop's tail: what comes next is commands again.
    void endStopTail();
    bool inStopTail() const { return stopTail_; }
    std::uint64_t afterStopBytes() const { return afterStopBytes_; }

    BoardMode mode() const { return mode_; }
    std::optional<FrameGeometry> geometry() const;
    std::uint64_t frames() const { return frames_; }
    std::uint64_t sessionFrames() const { return sessionFrames_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    std::size_t pendingFrameBytes() const { return fill_; }
    std::uint64_t droppedFrameBytes() const { return droppedFrameBytes_; }
    std::uint64_t droppedLines() const { return lines_.droppedLines(); }

private:
    void handleLine(const std::string& line);
    void takeTailByte(std::uint8_t byte);
    void finishBlock(bool complete);
    void setMode(BoardMode mode);
    void reply(std::string_view text);

    SessionSink& sink_;
    LineAssembler lines_;
    BoardMode mode_ = BoardMode::Command;

    // Settings block being read.
    int blockLines_ = 0;
    bool blockBad_ = false;
    std::optional<Orientation> blockMode_;
    std::optional<std::uint32_t> blockWidth_, blockHeight_;

    FrameGeometry geometry_;
    std::vector<std::uint8_t> frame_;
    std::size_t fill_ = 0;

    std::uint64_t stopAfter_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t sessionFrames_ = 0;
    std::uint64_t bytesReceived_ = 0;
    std::uint64_t droppedFrameBytes_ = 0;

    bool stopTail_ = false;
    std::string tailEnd_;  // the last bytes of the tail, to find a command glued to it
    std::uint64_t afterStopBytes_ = 0;
};

}  // namespace board
