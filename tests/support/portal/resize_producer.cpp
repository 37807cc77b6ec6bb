// A PipeWire video source for tests that stalls the way KWin 5.27 does after a maximise: it
// streams a width x height picture of the four test quadrants, and on SIGUSR1 renegotiates to
// width2 x height2 and then sends no more buffers, its node staying where it is.
//
//   lumatrak-resize-producer NODE_NAME WIDTH HEIGHT WIDTH2 HEIGHT2
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuadrantPattern.h"

namespace {

// Handed as data to each callback. The stream is connected without a realtime-process flag, so its
// callbacks, the timer and the signal handlers all run on the main loop's thread and share these
// fields without locks.
struct Producer {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    spa_hook listener{};
    int width = 0, height = 0, width2 = 0, height2 = 0;
    // Goes true once, in onStall, and is not reset, so the stream stays silent until the process
    // ends.
    bool stalled = false;
};

// The pod lives in the buffer behind b, which must outlast the call that receives it. Every
// property is a single value, not a range, so a consumer cannot settle on another size.
const spa_pod* formatOf(spa_pod_builder* b, int width, int height)
{
    const spa_rectangle size = SPA_RECTANGLE(std::uint32_t(width), std::uint32_t(height));
    const spa_fraction rate = SPA_FRACTION(30, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

void onProcess(void* data)
{
    auto* p = static_cast<Producer*>(data);
    // Leaves before dequeuing, so a cycle started after the stall hands over no picture.
    if (p->stalled)
        return;
    pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    const int stride = p->width * 4;
    // A buffer without mapped memory, or too small for the current size, is not painted; 64 x 48
    // needs 256 * 48 = 12288 bytes.
    if (d.data && d.maxsize >= std::uint32_t(stride * p->height)) {
        for (int y = 0; y < p->height; ++y) {
            auto* row = static_cast<std::uint8_t*>(d.data) + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < p->width; ++x) {
                const quadrants::Rgb c = quadrants::patternAt(x, y, p->width, p->height);
                // BGRx puts blue first in memory; the fourth byte is padding.
                row[4 * x] = c.b;
                row[4 * x + 1] = c.g;
                row[4 * x + 2] = c.r;
                row[4 * x + 3] = 0xff;
            }
        }
        d.chunk->offset = 0;
        d.chunk->stride = stride;
        d.chunk->size = std::uint32_t(stride * p->height);
    }
    // Reached for unpainted buffers too, since a dequeued one that is not returned would be lost
    // to the pool.
    pw_stream_queue_buffer(p->stream, b);
}

// Answers the agreed format with the buffers it needs. The size comes from the producer, not from
// param, which works because formatOf offers just one.
void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* p = static_cast<Producer*>(data);
    // A null param means the format was cleared, so there is nothing to size.
    if (id != SPA_PARAM_Format || !param)
        return;
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const int stride = p->width * 4;
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * p->height),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(p->stream, params, 1);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*)
{
    auto* p = static_cast<Producer*>(data);
    // 33 ms between pictures, close to the 30 per second that formatOf announces.
    timespec interval{0, 33 * 1000 * 1000};
    pw_loop_update_timer(pw_main_loop_get_loop(p->loop), p->timer, state == PW_STREAM_STATE_STREAMING ? &interval : nullptr,
                         &interval, false);
}

// The stream is its graph's driver, so this tick is what starts a cycle and thereby leads to
// onProcess.
void onTimeout(void* data, uint64_t)
{
    auto* p = static_cast<Producer*>(data);
    if (!p->stalled)
        pw_stream_trigger_process(p->stream);
}

// The new size, and nothing after it.
void onStall(void* data, int)
{
    auto* p = static_cast<Producer*>(data);
    // The size changes before the new format is announced, because onParamChanged computes stride
    // and buffer size from these fields.
    p->width = p->width2;
    p->height = p->height2;
    p->stalled = true;
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatOf(&b, p->width, p->height)};
    pw_stream_update_params(p->stream, params, 1);
    std::fprintf(stdout, "stalled at %d x %d\n", p->width, p->height);
    // Stdout is fully buffered on a pipe, so without the flush a waiting parent would not see the
    // line.
    std::fflush(stdout);
}

void onQuit(void* data, int)
{
    pw_main_loop_quit(static_cast<Producer*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s NODE_NAME WIDTH HEIGHT WIDTH2 HEIGHT2\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    Producer p;
    p.width = std::atoi(argv[2]);
    p.height = std::atoi(argv[3]);
    p.width2 = std::atoi(argv[4]);
    p.height2 = std::atoi(argv[5]);
    p.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(p.loop);
    // The loop delivers signals as ordinary events, so onStall may call PipeWire and stdio, which
    // a plain signal handler could not.
    pw_loop_add_signal(loop, SIGUSR1, &onStall, &p);
    pw_loop_add_signal(loop, SIGTERM, &onQuit, &p);
    pw_loop_add_signal(loop, SIGINT, &onQuit, &p);
    // Must exist before the stream connects, as onStateChanged sets it.
    p.timer = pw_loop_add_timer(loop, &onTimeout, &p);

    // Static because the stream keeps a pointer to the table.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &onProcess;
        e.param_changed = &onParamChanged;
        e.state_changed = &onStateChanged;
        return e;
    }();
    p.stream = pw_stream_new_simple(loop, argv[1],
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                      PW_KEY_NODE_NAME, argv[1], nullptr),
                                    &events, &p);
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatOf(&b, p.width, p.height)};
    // MAP_BUFFERS makes PipeWire map memfd buffers, giving onProcess a pointer to write through.
    if (pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1) < 0) {
        std::fprintf(stderr, "cannot connect the stream\n");
        return 1;
    }
    pw_main_loop_run(p.loop);
    // The stream goes first, since it still uses the loop.
    pw_stream_destroy(p.stream);
    pw_main_loop_destroy(p.loop);
    pw_deinit();
    return 0;
}
