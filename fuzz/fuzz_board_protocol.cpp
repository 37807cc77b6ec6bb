// The virtual board's protocol as raw bytes from a host, cut into chunks anywhere, with the
// board's stop, quiet gaps and host closes in between. Every frame handed on has the agreed size
// and decodes; replies are whole lines the protocol knows; the counts add up.
#include "BoardSession.h"
#include "FrameDecoder.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The session calls back into this sink while it takes bytes, so a broken rule stops the run at
// the very callback that broke it. The two running totals are kept here, apart from the session's
// own counters, for the driver to compare after each step.
struct CheckingSink : board::SessionSink {
    QImage image;
    std::uint64_t lastNumber = 0;
    std::uint64_t frameBytes = 0;

    void send(std::string_view bytes) override
    {
        // Equality against whole lines means that half a reply, or two replies joined in one call,
        // fails as well as an unknown text.
        static const std::string_view known[] = {"LM_SEARCH_OK\r\n", "LM_AKTIVE_OK\r\n", "LM_SETTINGS_ERR\r\n",
                                                 "LM_STOP_OK\r\n"};
        bool ok = false;
        for (const std::string_view reply : known)
            ok = ok || bytes == reply;
        FUZZ_CHECK(ok);
    }
    void frameReceived(std::span<const std::uint8_t> frame, const board::FrameGeometry& geometry,
                       std::uint64_t number) override
    {
        FUZZ_CHECK(geometry.width >= 1 && geometry.height >= 1);
        FUZZ_CHECK(frame.size() == std::size_t(geometry.frameBytes()));
        FUZZ_CHECK(frame.size() <= board::kMaxFrameBytes);
        // Numbers start at 1 and rise by one for the sink's whole life, so a stop or a host close
        // must not restart them.
        FUZZ_CHECK(number == lastNumber + 1);
        lastNumber = number;
        frameBytes += frame.size();
        // Decoding a whole panel each time would slow the search; small frames are decoded.
        if (frame.size() <= 4096) {
            // The one image is reused, so a picture left from an earlier geometry shows up as a
            // wrong width or height.
            FUZZ_CHECK(board::decodeFrame(frame, geometry, image));
            FUZZ_CHECK(image.width() == geometry.width && image.height() == geometry.height);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    CheckingSink sink;
    board::BoardSession session(sink, 256);
    session.setStopAfter(input.ConsumeIntegralInRange<std::uint64_t>(0, 3));
    std::uint64_t fed = 0;
    while (input.remaining_bytes() > 0) {
        // 0, 1 and 2 are the events between chunks; the thirteen values 3..15 all feed bytes, so
        // most steps carry protocol data.
        switch (input.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: {
            // Read before stop(), which changes the mode: its result must tell whether a capture
            // was running.
            const bool capturing = session.mode() == board::BoardMode::Capture;
            FUZZ_CHECK(session.stop() == capturing);
            FUZZ_CHECK(session.mode() != board::BoardMode::Capture);
            if (capturing)
                FUZZ_CHECK(session.inStopTail() && session.pendingFrameBytes() == 0);
            break;
        }
        case 1:
            session.endStopTail();
            FUZZ_CHECK(!session.inStopTail());
            break;
        case 2:
            session.hostClosed();
            FUZZ_CHECK(session.pendingFrameBytes() == 0 && !session.inStopTail());
            break;
        default: {
            // ConsumeBytes gives less than asked for when the input runs out, even nothing, so the
            // count below uses the chunk's real size.
            const std::vector<std::uint8_t> chunk =
                input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 512));
            session.receive(chunk);
            fed += chunk.size();
            break;
        }
        }
        FUZZ_CHECK(session.bytesReceived() == fed);
        FUZZ_CHECK(session.frames() == sink.lastNumber);
        // A complete frame must be handed on within receive(): with frames of 8 bytes at most 7
        // may be waiting.
        if (const auto geometry = session.geometry())
            FUZZ_CHECK(session.pendingFrameBytes() < std::size_t(geometry->frameBytes()));
        else
            FUZZ_CHECK(session.pendingFrameBytes() == 0);
        // No byte may be counted under two of these heads; the sum may stay below fed, since bytes
        // outside frames belong to none.
        FUZZ_CHECK(sink.frameBytes + session.pendingFrameBytes() + session.droppedFrameBytes()
                       + session.afterStopBytes() <= fed);
    }
    return 0;
}
