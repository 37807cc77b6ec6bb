/*
 * Runs the board's side of the dialogue as a state machine fed with raw bytes. receive() sends
 * each byte to one of three readers, depending on mode and stop tail: the frame buffer, the tail
 * scanner or the line assembler. Complete lines reach handleLine(), which collects a settings
 * block and lets finishBlock() start capture; stop() leads back to command mode. Replies, frames
 * and mode changes go out through the sink, called synchronously in the middle of this processing.
 */
#include "BoardSession.h"

#include <algorithm>
#include <cstring>

namespace board {

const char* modeName(BoardMode mode)
{
    switch (mode) {
    case BoardMode::Command: return "command";
    case BoardMode::Settings: return "settings";
    case BoardMode::Capture: return "capture";
    }
    return "?";
}

// The frame buffer gets its largest size once. checkGeometry() admits no frame above
// kMaxFrameBytes, which keeps the copy in receive() within it.
BoardSession::BoardSession(SessionSink& sink, std::size_t maxLineLength)
    : sink_(sink), lines_(maxLineLength), frame_(kMaxFrameBytes)
{
}

// geometry_ keeps its last value after a stop, so it is handed out only while capture lasts.
std::optional<FrameGeometry> BoardSession::geometry() const
{
    if (mode_ != BoardMode::Capture)
        return std::nullopt;
    return geometry_;
}

void BoardSession::receive(std::span<const std::uint8_t> bytes)
{
    bytesReceived_ += bytes.size();
    std::size_t i = 0;
    // The mode is looked at anew on each pass, since one chunk may hold the end of a settings
    // block and the first pixels, or several frames. With 200-byte frames, 150 bytes pending and a
    // chunk of 120, 50 bytes complete the frame and 70 begin the next.
    while (i < bytes.size()) {
        if (mode_ == BoardMode::Capture) {
            const std::size_t need = static_cast<std::size_t>(geometry_.frameBytes()) - fill_;
            const std::size_t take = std::min(need, bytes.size() - i);
            std::memcpy(frame_.data() + fill_, bytes.data() + i, take);
            fill_ += take;
            i += take;
            if (fill_ == static_cast<std::size_t>(geometry_.frameBytes())) {
                // Cleared before the sink is called, so a stop() made from within frameReceived()
                // counts no bytes of this complete frame as dropped.
                fill_ = 0;
                ++frames_;
                ++sessionFrames_;
                sink_.frameReceived(std::span(frame_.data(), static_cast<std::size_t>(geometry_.frameBytes())),
                                    geometry_, frames_);
                if (stopAfter_ > 0 && sessionFrames_ >= stopAfter_)
                    stop();
            }
        } else if (stopTail_) {
            takeTailByte(bytes[i++]);
        } else if (auto line = lines_.feed(bytes[i++])) {
            handleLine(*line);
        }
    }
}

// Keeps a sliding window of the last 11 bytes, the length of "LM_SETTINGS", and compares its end
// with the commands at each CR. A longer command would need a larger kLongest.
void BoardSession::takeTailByte(std::uint8_t byte)
{
    static constexpr std::string_view kCommands[] = {"LM_SEARCH", "LM_SETTINGS"};
    static constexpr std::size_t kLongest = 11;
    if (byte == 13) {
        for (const std::string_view command : kCommands) {
            if (tailEnd_.size() >= command.size()
                && std::string_view(tailEnd_).substr(tailEnd_.size() - command.size()) == command) {
                // The command's bytes were counted as tail while they came in. Five stray bytes
                // and "LM_SEARCH" make 14; taking off 9 leaves 5, and the CR is not counted.
                afterStopBytes_ -= command.size();
                endStopTail();
                handleLine(std::string(command));
                return;
            }
        }
        tailEnd_.clear();
    } else {
        if (tailEnd_.size() == kLongest)
            tailEnd_.erase(0, 1);
        tailEnd_.push_back(static_cast<char>(byte));
    }
    ++afterStopBytes_;
}

// Also drops a partly read line, even when no tail was in progress; hostClosed() relies on that.
void BoardSession::endStopTail()
{
    stopTail_ = false;
    tailEnd_.clear();
    lines_.reset();
}

void BoardSession::handleLine(const std::string& line)
{
    sink_.lineReceived(line);
    // This and "LM_SETTINGS" are tested before the block's own lines, so either can break off an
    // unfinished block.
    if (line == "LM_SEARCH") {
        if (mode_ == BoardMode::Settings)
            setMode(BoardMode::Command);
        reply("LM_SEARCH_OK");
        return;
    }
    if (line == "LM_SETTINGS") {
        blockLines_ = 0;
        blockBad_ = false;
        blockMode_.reset();
        blockWidth_.reset();
        blockHeight_.reset();
        setMode(BoardMode::Settings);
        return;
    }
    if (mode_ == BoardMode::Settings) {
        if (line == "LM_AKTIVE") {
            finishBlock(true);
            return;
        }
        switch (blockLines_++) {
        case 0: blockMode_ = parseModeLine(line); break;
        case 1: blockWidth_ = parseHexLine(line, "LM_WIDTH="); break;
        case 2: blockHeight_ = parseHexLine(line, "LM_HEIGHT="); break;
        default:
            // The fifth line is not "LM_AKTIVE": answer now rather than eat later commands.
            finishBlock(false);
            return;
        }
        // blockLines_ has already been incremented, so 1 refers to the mode line just parsed. A
        // bad line is only noted here; the answer waits for the end of the block, which keeps it
        // to one reply.
        if ((blockLines_ == 1 && !blockMode_) || (blockLines_ == 2 && !blockWidth_)
            || (blockLines_ == 3 && !blockHeight_))
            blockBad_ = true;
        return;
    }
    // Command mode: "LM_AKTIVE" without its block is a settings error; the rest is not ours.
    if (line == "LM_AKTIVE")
        reply("LM_SETTINGS_ERR");
}

void BoardSession::finishBlock(bool complete)
{
    std::optional<FrameGeometry> geometry;
    if (complete && !blockBad_ && blockLines_ == 3 && blockMode_ && blockWidth_ && blockHeight_)
        geometry = checkGeometry(*blockMode_, *blockWidth_, *blockHeight_);
    if (!geometry) {
        setMode(BoardMode::Command);
        reply("LM_SETTINGS_ERR");
        return;
    }
    // Geometry and counters are in place before setMode() tells the sink, and the mode has changed
    // before the reply invites the host to send pixels.
    geometry_ = *geometry;
    fill_ = 0;
    sessionFrames_ = 0;
    lines_.reset();
    setMode(BoardMode::Capture);
    reply("LM_AKTIVE_OK");
}

bool BoardSession::stop()
{
    if (mode_ != BoardMode::Capture)
        return false;
    droppedFrameBytes_ += fill_;
    fill_ = 0;
    lines_.reset();
    // Set before the reply goes out, so bytes still on their way are treated as tail rather than
    // as commands.
    stopTail_ = true;
    tailEnd_.clear();
    setMode(BoardMode::Command);
    reply("LM_STOP_OK");
    return true;
}

// Capture mode survives a close: the next bytes start a new frame with the same geometry.
void BoardSession::hostClosed()
{
    endStopTail();
    if (mode_ == BoardMode::Settings)
        setMode(BoardMode::Command);
    droppedFrameBytes_ += fill_;
    fill_ = 0;
}

void BoardSession::powerCycled()
{
    hostClosed();
    lines_.reset();
    setMode(BoardMode::Command);
}

// The sink hears of real changes only, and mode() already returns the new mode when it does.
void BoardSession::setMode(BoardMode mode)
{
    if (mode_ == mode)
        return;
    mode_ = mode;
    sink_.modeChanged(mode);
}

void BoardSession::reply(std::string_view text)
{
    std::string wire(text);
    wire += "\r\n";
    sink_.send(wire);
}

}  // namespace board
