#pragma once
// The road of one picture, the same for a single picture and for every tick of automatic mode:
// capture, stretch, encode, send. No Qt; the window provides the stages.
//
// Each stage runs only when the flag of the stage before it is set. Flags are never cleared by a
// later failure, so a failed stage makes the later ones work on the last good result. A stage
// that throws ends the picture there; the caller reports the error.
#include <cstdint>
#include <functional>

namespace main_form {

class PictureStages {
public:
    virtual ~PictureStages() = default;

    virtual void capture() = 0;  // render the target window again (CaptureWindow)
    virtual void stretch() = 0;  // StretchToLcd
    virtual void encode() = 0;   // EncodePortrait or EncodeLandscape, by the orientation
    virtual void send() = 0;     // SendFrame

    // The program's flags, read when the next stage is due.
    virtual bool captured() const = 0;
    virtual bool stretched() const = 0;
    virtual bool encoded() const = 0;

    // No frame exists, so send() did not run (a single picture ends here instead).
    virtual void nothingToSend() {}
};

// Whole milliseconds per stage and in all.
struct PictureTimes {
    std::int64_t screenshot = 0;
    std::int64_t stretch = 0;
    std::int64_t convert = 0;
    std::int64_t send = 0;
    std::int64_t sum = 0;
};

using MillisecondClock = std::function<std::int64_t()>;

// Runs one picture. With a clock, a stamp is taken before each stage and after the last; the
// durations come back (all zero without a clock). Allocates nothing.
PictureTimes runPicture(PictureStages& stages, const MillisecondClock* clock = nullptr);

}  // namespace main_form
