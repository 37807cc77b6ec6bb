/*
 * Receives a video stream from PipeWire on a thread loop of its own and keeps a private copy of
 * the newest picture for callers on other threads. start() connects and offers formats; the loop
 * thread then learns the agreed format in onParamChanged(), copies pictures in onProcess() and
 * notes the end of the stream in finish(). Callers and callbacks share the fields of Impl under
 * the loop's lock, and a signal wakes whoever sits in waitForPicture(). stop() tears everything
 * down and leaves an empty Impl, ready for another start().
 */
#include "capture/wayland/PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/wayland/FrameCopy.h"

namespace capture::wayland {

namespace {
// Runs pw_init once in the process, however many streams are started and whichever thread comes
// first.
void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Holds the thread loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};
}  // namespace

// All that belongs to one connection. The listeners get its address as their data, so it must not
// move or die before stop() has removed them.
struct PipeWireStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};

    // Negotiated format; all below is touched only under the loop's lock.
    int width = 0, height = 0;
    FrameLayout layout = FrameLayout::BGRx;
    // Stays set until stop() puts a new Impl in place. A picture copied before the end remains
    // readable.
    bool ended = false;
    // A new size negotiated after the first picture, and when; cleared by the next picture.
    bool resized = false;
    std::chrono::steady_clock::time_point resizedAt;

    // A copy of the newest picture, so the producer may reuse its buffers at once; it grows
    // only with the picture's size.
    std::vector<std::uint8_t> frame;
    // Points into `frame`, which may move when it grows, so onProcess() sets it anew after each
    // copy while the lock is still held.
    FrameView picture;
    bool havePicture() const { return picture.bits != nullptr; }

    static void onCoreError(void* data, uint32_t id, int, int res, const char*)
    {
        auto* self = static_cast<Impl*>(data);
        // Only a broken pipe reported for the core itself counts as the loss of the connection;
        // other errors do not end the stream here.
        if (id == PW_ID_CORE && res == -EPIPE)
            self->finish();
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* self = static_cast<Impl*>(data);
        // A stream told not to reconnect is taken down when its source goes.
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
            self->finish();
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        // A null param means that the format was withdrawn; the last one is kept then.
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        // start() offers four formats, so whatever is not one of the two RGB orders is a BGR
        // order.
        self->layout = (info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA)
                           ? FrameLayout::RGBx
                           : FrameLayout::BGRx;
        // Before the first picture a new size is no resize, as nobody has seen the old one. With a
        // picture held, going from 800x600 to 1024x768 starts the clock, and a further change
        // before the next picture starts it again. The comparison uses the negotiated size, not
        // that of the cropped picture.
        if (self->havePicture() && (int(info.size.width) != self->width || int(info.size.height) != self->height)) {
            self->resized = true;
            self->resizedAt = std::chrono::steady_clock::now();
        }
        self->width = int(info.size.width);
        self->height = int(info.size.height);

        std::uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        // Asks for one block per buffer in memory that the CPU can read, because describe() looks
        // at the first block alone and onProcess() copies from it with memcpy.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // A window stream may be larger than the window; the crop says which part it is.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        pw_stream_update_params(self->stream, params, 2);
    }

    // Empties the queue and keeps just the newest usable buffer, so a slow reader skips pictures
    // instead of falling behind. Each dequeued buffer goes back to the stream: an unusable one at
    // once, an older one when a newer replaces it, the chosen one after its copy. With no usable
    // buffer the previous picture stays.
    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* newest = nullptr;
        FrameView view;
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            FrameView candidate;
            if (self->describe(b, candidate)) {
                if (newest)
                    pw_stream_queue_buffer(self->stream, newest);
                newest = b;
                view = candidate;
            } else {
                pw_stream_queue_buffer(self->stream, b);
            }
        }
        if (!newest)
            return;
        // Rows are packed in the copy, whatever the stride of the source. After a 100x50 picture
        // (20000 bytes) an 80x40 one uses the first 12800 bytes, and `frame` keeps its size.
        const std::size_t row = std::size_t(view.width) * 4;
        if (self->frame.size() < row * std::size_t(view.height))
            self->frame.resize(row * std::size_t(view.height));
        for (int y = 0; y < view.height; ++y)
            std::memcpy(self->frame.data() + row * std::size_t(y), view.bits + view.stride * y, row);
        // The buffer may be overwritten once it is queued again, so this has to come after the
        // last read through view.bits.
        pw_stream_queue_buffer(self->stream, newest);
        self->picture = FrameView{self->frame.data(), view.width, view.height, std::ptrdiff_t(row), view.layout};
        self->resized = false;
        pw_thread_loop_signal(self->loop, false);
    }

    // Where a buffer's picture lies; false for an empty, damaged or inconsistent buffer.
    bool describe(pw_buffer* b, FrameView& view) const
    {
        spa_buffer* sb = b->buffer;
        if (!sb || sb->n_datas < 1 || width <= 0 || height <= 0)
            return false;
        const spa_data& d = sb->datas[0];
        if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return false;
        // A stride of zero or less is taken as rows without padding: 400 bytes for a width of 100.
        const std::ptrdiff_t stride = d.chunk->stride > 0 ? d.chunk->stride : std::ptrdiff_t(width) * 4;
        int x = 0, y = 0, w = width, h = height;
        if (auto* crop = static_cast<spa_meta_region*>(
                spa_buffer_find_meta_data(sb, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
            // The sums are made in 64 bits so that a huge crop cannot wrap around and seem to fit.
            // A crop that is invalid or reaches outside the frame is ignored, and the whole frame
            // is shown.
            if (spa_meta_region_is_valid(crop) && crop->region.position.x >= 0 && crop->region.position.y >= 0
                && std::int64_t(crop->region.position.x) + crop->region.size.width <= width
                && std::int64_t(crop->region.position.y) + crop->region.size.height <= height) {
                x = crop->region.position.x;
                y = crop->region.position.y;
                w = int(crop->region.size.width);
                h = int(crop->region.size.height);
            }
        }
        // Every row of the whole frame must lie inside the mapped memory.
        const std::uint64_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
        if (stride < std::ptrdiff_t(width) * 4
            || offset + std::uint64_t(stride) * std::uint64_t(height - 1) + std::uint64_t(width) * 4 > d.maxsize)
            return false;
        view.bits = static_cast<const std::uint8_t*>(d.data) + offset + std::uint64_t(stride) * std::uint64_t(y)
                    + std::uint64_t(x) * 4;
        view.width = w;
        view.height = h;
        view.stride = stride;
        view.layout = layout;
        return true;
    }

    // Called from the loop's callbacks, where the lock is held. The signal lets waitForPicture()
    // give up at once instead of sitting out its time.
    void finish()
    {
        ended = true;
        pw_thread_loop_signal(loop, false);
    }

    static const pw_core_events& coreEvents()
    {
        // The listener keeps a pointer to this table and not a copy, hence the static storage.
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &onCoreError;
            return e;
        }();
        return events;
    }

    static const pw_stream_events& streamEvents()
    {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &onStateChanged;
            e.param_changed = &onParamChanged;
            e.process = &onProcess;
            return e;
        }();
        return events;
    }
};


PipeWireStream::PipeWireStream() : d(std::make_unique<Impl>()) {}

// Makes a trial connection to the daemon's socket and closes it again; no PipeWire call is
// involved, so it works before start(). `error` is written only when the result is false.
bool PipeWireStream::daemonReachable(std::string& error)
{
    // Where libpipewire itself looks: $PIPEWIRE_REMOTE (a name, or a path), in
    // $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR.
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote && *remote ? remote : "pipewire-0";
    if (path[0] != '/') {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir)
            dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) {
            error = "PipeWire cannot be reached: XDG_RUNTIME_DIR is not set";
            return false;
        }
        path = std::string(dir) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, so a path exactly as long as sun_path is already
    // refused.
    if (path.size() >= sizeof address.sun_path) {
        error = "PipeWire cannot be reached: its socket path is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("PipeWire cannot be reached: ") + std::strerror(errno);
        return false;
    }
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Saved before close(), which may change errno.
    const int why = errno;
    ::close(fd);
    if (!ok)
        error = "PipeWire is not running (no connection to " + path + ": " + std::strerror(why) + ")";
    return ok;
}

PipeWireStream::~PipeWireStream() { stop(); }

// Takes over `fd` whatever the result: it is closed here when the setup fails, and otherwise
// handed to PipeWire, which closes it with the connection. A negative fd connects to the default
// daemon instead. True means that the connection was requested; pictures arrive later, and a
// failure after that shows in ended().
bool PipeWireStream::start(int fd, std::uint32_t node, std::string& error)
{
    stop();
    initPipeWire();
    d->loop = pw_thread_loop_new("lumatrak-cast", nullptr);
    if (d->loop)
        d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        if (fd >= 0)
            ::close(fd);
        error = "PipeWire could not be set up";
        stop();
        return false;
    }
    // The loop thread is already running, so from here on the objects are made under its lock, and
    // no callback can see them half set up.
    LoopLock lock(d->loop);
    d->core = fd >= 0 ? pw_context_connect_fd(d->context, fd, nullptr, 0) : pw_context_connect(d->context, nullptr, 0);
    if (!d->core) {
        error = std::string("no connection to PipeWire: ") + std::strerror(errno);
        // stop() cannot be called here, since `lock` still holds the loop that it would destroy.
        // Marking the stream as ended keeps waitForPicture() from waiting for nothing; the next
        // start(), stop() or the destructor cleans up.
        d->ended = true;
        return false;
    }
    pw_core_add_listener(d->core, &d->coreListener, &Impl::coreEvents(), d.get());

    d->stream = pw_stream_new(d->core, "lumatrak",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_DONT_RECONNECT, "true",
                                                nullptr));
    if (!d->stream) {
        error = "no PipeWire stream";
        d->ended = true;
        return false;
    }
    pw_stream_add_listener(d->stream, &d->streamListener, &Impl::streamEvents(), d.get());

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1), defSize = SPA_RECTANGLE(320, 240),
                        maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction minRate = SPA_FRACTION(0, 1), defRate = SPA_FRACTION(30, 1), maxRate = SPA_FRACTION(1000, 1);
    const spa_pod* params[1];
    // BGRx is listed twice because the first entry of an enum choice is the preferred value and
    // the alternatives follow it, which makes five entries for four formats. Size and rate are
    // wide ranges that leave the choice to the source.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    const int res = pw_stream_connect(d->stream, PW_DIRECTION_INPUT, node,
                                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                      params, 1);
    if (res < 0) {
        // The error comes back as a negative errno value, so errno itself is not consulted.
        error = std::string("the PipeWire stream did not connect: ") + std::strerror(-res);
        d->ended = true;
        return false;
    }
    return true;
}

// The order matters. Listeners go before their objects, so that the teardown does not call back
// into Impl, and the stream goes before the core it was made on. The lock is released before the
// thread is stopped, because stopping waits for a thread that may need it. The context uses the
// loop, so the loop is destroyed last. Partly built and never started states pass through as well,
// thanks to the null checks.
void PipeWireStream::stop()
{
    if (d->loop) {
        pw_thread_loop_lock(d->loop);
        if (d->stream) {
            spa_hook_remove(&d->streamListener);
            pw_stream_destroy(d->stream);
        }
        if (d->core) {
            spa_hook_remove(&d->coreListener);
            pw_core_disconnect(d->core);
        }
        pw_thread_loop_unlock(d->loop);
        pw_thread_loop_stop(d->loop);
    }
    if (d->context)
        pw_context_destroy(d->context);
    if (d->loop)
        pw_thread_loop_destroy(d->loop);
    // Resets the picture, the format and the flags in one go. `d` itself is not under the loop's
    // lock, so start() and stop() must not overlap with other calls on this object.
    d = std::make_unique<Impl>();
}

// A stream that was never started, or was stopped, counts as ended.
bool PipeWireStream::ended() const
{
    if (!d->loop)
        return true;
    LoopLock lock(d->loop);
    return d->ended;
}

// A picture that is already there returns at once, even when the stream has ended since. False
// means that the time ran out, the stream ended without a picture, or it was never started.
bool PipeWireStream::waitForPicture(int waitMs)
{
    if (!d->loop)
        return false;
    LoopLock lock(d->loop);
    timespec until{};
    // The deadline is a fixed point in time, so being woken without a picture does not prolong the
    // wait. The wait gives up the lock while it sleeps; otherwise onProcess() could never deliver.
    pw_thread_loop_get_time(d->loop, &until, std::int64_t(waitMs) * SPA_NSEC_PER_MSEC);
    while (!d->havePicture() && !d->ended)
        if (pw_thread_loop_timed_wait_full(d->loop, &until) == -ETIMEDOUT)
            break;
    return d->havePicture();
}

// True when a new size was negotiated at least waitMs ago and no picture has come since. With
// waitMs 500 and a resize at 1000 ms it turns true at 1500 ms, unless onProcess() has cleared the
// flag by then.
bool PipeWireStream::stalledAfterResize(int waitMs) const
{
    if (!d->loop)
        return false;
    LoopLock lock(d->loop);
    return d->resized && std::chrono::steady_clock::now() - d->resizedAt >= std::chrono::milliseconds(waitMs);
}

// Gives the size after cropping, which may be smaller than the negotiated one. On false the
// outputs are left alone.
bool PipeWireStream::pictureSize(int& width, int& height) const
{
    if (!d->loop)
        return false;
    LoopLock lock(d->loop);
    if (!d->havePicture())
        return false;
    width = d->picture.width;
    height = d->picture.height;
    return true;
}

// The lock is held for the whole copy, as onProcess() would otherwise overwrite or move the pixels
// being read. The picture may have changed size since pictureSize(); copyFrame() then copies the
// overlap and blackens the rest of the target.
bool PipeWireStream::copyPicture(const PixelTarget& target) const
{
    if (!d->loop)
        return false;
    LoopLock lock(d->loop);
    if (!d->havePicture())
        return false;
    copyFrame(d->picture, target);
    return true;
}

}  // namespace capture::wayland
