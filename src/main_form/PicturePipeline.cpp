/*
 * Runs the four stages in order, reading each flag only after the stage before it has returned.
 */
#include "main_form/PicturePipeline.h"

namespace main_form {

PictureTimes runPicture(PictureStages& stages, const MillisecondClock* clock)
{
    const auto stamp = [clock] { return clock ? (*clock)() : std::int64_t(0); };
    const std::int64_t t0 = stamp();
    stages.capture();
    const std::int64_t t1 = stamp();
    if (stages.captured())
        stages.stretch();
    const std::int64_t t2 = stamp();
    if (stages.stretched())
        stages.encode();
    const std::int64_t t3 = stamp();
    if (stages.encoded())
        stages.send();
    else
        stages.nothingToSend();
    const std::int64_t t4 = stamp();
    // Stamps 100, 130, 135, 140 and 160 give 30, 5, 5, 20 and a sum of 60.
    return {t1 - t0, t2 - t1, t3 - t2, t4 - t3, t4 - t0};
}

}  // namespace main_form
