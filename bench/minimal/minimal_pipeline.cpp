// The least work a frame of automatic mode needs, for the pipeline benchmark to compare against:
// an MIT-SHM get-image of just the region of the window, a plain box-average reduction to
// 240 x 320 (whole source pixels per cell, no weights; rows summed first, then columns; plain
// scalar code), big-endian RGB565, and one write of the 153 600-byte frame to the sink. No
// preview, no change tracking, no error recovery beyond stopping.
//
//   minimal_pipeline WINDOW X Y W H FRAMES SINK [PERIOD_MS]
//
// PERIOD_MS 0 (the default): frames back to back; otherwise one frame every period.
#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kLcdW = 240, kLcdH = 320;

int fail(const char* what)
{
    std::fprintf(stderr, "minimal_pipeline: %s\n", what);
    return 1;
}

// Source boundaries of each destination cell: [edge[i], edge[i + 1]), at least one pixel wide.
std::vector<int> edges(int source, int cells)
{
    std::vector<int> edge(cells + 1);
    for (int i = 0; i <= cells; ++i)
        edge[i] = int(std::int64_t(i) * source / cells);
    for (int i = 0; i < cells; ++i)
        if (edge[i + 1] <= edge[i])
            edge[i + 1] = std::min(edge[i] + 1, source);
    return edge;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 8)
        return fail("usage: minimal_pipeline WINDOW X Y W H FRAMES SINK [PERIOD_MS]");
    const auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    const int frames = std::atoi(argv[6]);
    const long periodMs = argc > 8 ? std::atol(argv[8]) : 0;
    if (w <= 0 || h <= 0 || frames <= 0)
        return fail("bad region or frame count");

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return fail("no X display");
    const int id = shmget(IPC_PRIVATE, std::size_t(w) * h * 4, IPC_CREAT | 0600);
    if (id < 0)
        return fail("shmget failed");
    auto* pixels = static_cast<const std::uint8_t*>(shmat(id, nullptr, SHM_RDONLY));
    shmctl(id, IPC_RMID, nullptr);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, std::uint32_t(id), 0);  // the server writes into it
    const int sink = open(argv[7], O_WRONLY | O_NOCTTY);
    if (sink < 0)
        return fail("cannot open the sink");

    const std::vector<int> cx = edges(w, kLcdW), cy = edges(h, kLcdH);
    // Averages by a multiplication: 1 / (cell's pixels) in 16.16 fixed point for every span.
    int spanX = 1, spanY = 1;
    for (int i = 0; i < kLcdW; ++i)
        spanX = std::max(spanX, cx[i + 1] - cx[i]);
    for (int i = 0; i < kLcdH; ++i)
        spanY = std::max(spanY, cy[i + 1] - cy[i]);
    std::vector<std::uint32_t> inverse(std::size_t(spanX + 1) * (spanY + 1), 0);
    for (int sy = 1; sy <= spanY; ++sy)
        for (int sx = 1; sx <= spanX; ++sx)
            inverse[std::size_t(sy) * (spanX + 1) + sx] = (65536u + unsigned(sx * sy) / 2) / unsigned(sx * sy);
    std::vector<std::uint8_t> frame(kLcdW * kLcdH * 2);
    std::vector<std::uint32_t> sums(std::size_t(w) * 4);
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int n = 0; n < frames; ++n) {
        if (periodMs > 0) {
            due.tv_nsec += periodMs * 1000000;
            due.tv_sec += due.tv_nsec / 1000000000;
            due.tv_nsec %= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, window, std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h),
                                 ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
            nullptr);
        if (!reply)
            return fail("get-image failed");
        std::free(reply);
        // Rows of 32-bit pixels, bytes blue, green, red, unused: the cell's rows summed per
        // column, then the columns of each cell.
        std::uint8_t* out = frame.data();
        for (int r = 0; r < kLcdH; ++r) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int sy = cy[r]; sy < cy[r + 1]; ++sy) {
                const std::uint8_t* p = pixels + std::size_t(sy) * w * 4;
                for (int i = 0; i < w * 4; ++i)
                    sums[std::size_t(i)] += p[i];
            }
            const std::size_t rowSpan = std::size_t(cy[r + 1] - cy[r]) * (spanX + 1);
            for (int col = 0; col < kLcdW; ++col) {
                unsigned b = 0, g = 0, red = 0;
                for (int sx = cx[col]; sx < cx[col + 1]; ++sx) {
                    b += sums[std::size_t(sx) * 4];
                    g += sums[std::size_t(sx) * 4 + 1];
                    red += sums[std::size_t(sx) * 4 + 2];
                }
                const std::uint64_t inv = inverse[rowSpan + std::size_t(cx[col + 1] - cx[col])];
                const auto mean = [inv](unsigned sum) { return unsigned((sum * inv + 32768) >> 16); };
                const unsigned v = (mean(red) >> 3) << 11 | (mean(g) >> 2) << 5 | mean(b) >> 3;
                out[0] = std::uint8_t(v >> 8);
                out[1] = std::uint8_t(v);
                out += 2;
            }
        }
        // One write; a pseudo-terminal may take it in parts.
        for (std::size_t done = 0; done < frame.size();) {
            const ssize_t wrote = write(sink, frame.data() + done, frame.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return fail("write failed");
            done += std::size_t(wrote);
        }
    }
    close(sink);
    xcb_disconnect(c);
    return 0;
}
