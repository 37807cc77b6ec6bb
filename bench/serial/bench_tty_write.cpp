// bench_tty_write [HOST_DEVICE FAR_DEVICE]: CPU time of the writing thread per 153 600-byte frame
// (one 240 x 320 RGB565 picture), written as fast as the far side drains it, for four ways of
// writing: the program's (serial::TtyWriter: what fits at once, then one blocking write with a
// timer watching for progress), a plain blocking write() loop, the program's order without the
// timer (what fits, then blocking), and a non-blocking write paced by poll(). Each runs on a
// pseudo-terminal and, when given, on HOST_DEVICE (e.g. /dev/ttyACM0) whose far end FAR_DEVICE
// (e.g. the gadget's /dev/ttyGS0) a separate process drains. The ways take turns, five rounds;
// the table gives medians and the ratios that matter, which is all one should compare: absolute
// figures depend on the machine (and under emulation on everything else running).
#include "serial/TtyWriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kFrame = 240 * 320 * 2;
constexpr int kWarmup = 3;
constexpr int kFrames = 30;
constexpr int kRounds = 5;

enum class Way { Program, Blocking, BurstThenBlocking, Polled };
const char* wayName(Way w)
{
    switch (w) {
    case Way::Program: return "program (TtyWriter)";
    case Way::Blocking: return "blocking write()";
    case Way::BurstThenBlocking: return "burst, then blocking";
    case Way::Polled: return "poll-paced write()";
    }
    return "";
}

double now(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// A child process that reads `fd` (or opens `path`) until it is killed.
pid_t startDrain(int fd, const char* path)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (path) {
        fd = open(path, O_RDWR | O_NOCTTY);
        if (fd < 0 || !makeRaw(fd))
            _exit(1);
    }
    static char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            _exit(0);
        if (n == 0)
            usleep(1000);
    }
}

bool writeBlocking(int fd, const char* data, long count)
{
    while (count > 0) {
        const ssize_t n = write(fd, data, size_t(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= n;
    }
    return true;
}

// The program's order without its timer: what fits at once, then the rest blocking.
bool writeBurstThenBlocking(int fd, const char* data, long count)
{
    while (count > 0) {
        const ssize_t n = write(fd, data, size_t(count));
        if (n > 0) {
            data += n;
            count -= n;
            continue;
        }
        if (n < 0 && errno == EAGAIN)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    if (count == 0)
        return true;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool ok = writeBlocking(fd, data, count);
    fcntl(fd, F_SETFL, flags);
    return ok;
}

bool writePolled(int fd, const char* data, long count)
{
    while (count > 0) {
        const ssize_t n = write(fd, data, size_t(count));
        if (n > 0) {
            data += n;
            count -= n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

struct Target {
    std::string name;
    int fd = -1;     // the writer's descriptor, non-blocking as the program keeps it
    pid_t drain = -1;
};

struct Figure {
    double cpu = 0, wall = 0;
};

// CPU and wall time per frame over kFrames frames after kWarmup.
bool measure(Target& target, Way way, const std::vector<char>& frame, Figure& out)
{
    serial::TtyWriter writer;
    const int flags = fcntl(target.fd, F_GETFL);
    if (way == Way::Blocking)
        fcntl(target.fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto one = [&] {
        switch (way) {
        case Way::Program: return writer.write(target.fd, frame.data(), kFrame, 5000).end == serial::TtyWriter::End::Done;
        case Way::Blocking: return writeBlocking(target.fd, frame.data(), kFrame);
        case Way::BurstThenBlocking: return writeBurstThenBlocking(target.fd, frame.data(), kFrame);
        case Way::Polled: return writePolled(target.fd, frame.data(), kFrame);
        }
        return false;
    };
    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i)
        ok = one();
    tcdrain(target.fd);
    const double cpu0 = now(CLOCK_THREAD_CPUTIME_ID), wall0 = now(CLOCK_MONOTONIC);
    for (int i = 0; i < kFrames && ok; ++i)
        ok = one();
    out.cpu = (now(CLOCK_THREAD_CPUTIME_ID) - cpu0) / kFrames;
    out.wall = (now(CLOCK_MONOTONIC) - wall0) / kFrames;
    fcntl(target.fd, F_SETFL, flags);
    tcdrain(target.fd);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 3) {
        std::fprintf(stderr, "usage: bench_tty_write [HOST_DEVICE FAR_DEVICE]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<Target> targets;
    {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || !makeRaw(slave) || !makeRaw(master)) {
            std::perror("openpty");
            return 1;
        }
        Target pty{"pty", slave, startDrain(master, nullptr)};
        close(master);
        fcntl(pty.fd, F_SETFL, fcntl(pty.fd, F_GETFL) | O_NONBLOCK);
        targets.push_back(pty);
    }
    if (argc == 3) {
        Target device{argv[1], -1, startDrain(-1, argv[2])};
        usleep(300000);  // the far side open before the first byte
        device.fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (device.fd < 0 || !makeRaw(device.fd)) {
            std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
            kill(device.drain, SIGKILL);
            return 1;
        }
        targets.push_back(device);
    }
    std::vector<char> frame(kFrame);
    for (long i = 0; i < kFrame; ++i)
        frame[size_t(i)] = char(i * 7);

    const Way ways[] = {Way::Program, Way::Blocking, Way::BurstThenBlocking, Way::Polled};
    constexpr int kWays = 4;
    std::vector<std::vector<std::vector<double>>> cpu(targets.size(), std::vector<std::vector<double>>(kWays));
    std::vector<std::vector<std::vector<double>>> wall = cpu;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round)
        for (std::size_t t = 0; t < targets.size() && ok; ++t)
            for (int w = 0; w < kWays && ok; ++w) {
                Figure f;
                ok = measure(targets[t], ways[w], frame, f);
                cpu[t][size_t(w)].push_back(f.cpu);
                wall[t][size_t(w)].push_back(f.wall);
            }
    for (Target& t : targets) {
        kill(t.drain, SIGKILL);
        waitpid(t.drain, nullptr, 0);
        close(t.fd);
    }
    if (!ok) {
        std::fprintf(stderr, "bench_tty_write: a write failed: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("bench_tty_write: %ld-byte frames, %d per turn, median of %d turns\n", kFrame, kFrames, kRounds);
    std::printf("%-14s %-22s %12s %14s\n", "device", "write", "CPU ms/frame", "wall ms/frame");
    for (std::size_t t = 0; t < targets.size(); ++t)
        for (int w = 0; w < kWays; ++w)
            std::printf("%-14s %-22s %12.3f %14.3f\n", targets[t].name.c_str(), wayName(ways[w]),
                        median(cpu[t][size_t(w)]), median(wall[t][size_t(w)]));
    for (std::size_t t = 0; t < targets.size(); ++t)
        std::printf("ratio on %s: poll-paced / blocking CPU %.2f, program / blocking CPU %.2f, burst then blocking / blocking CPU %.2f\n",
                    targets[t].name.c_str(), median(cpu[t][3]) / median(cpu[t][1]), median(cpu[t][0]) / median(cpu[t][1]),
                    median(cpu[t][2]) / median(cpu[t][1]));
    if (targets.size() == 2)
        for (int w = 0; w < kWays; ++w)
            std::printf("ratio %s / pty, %s: CPU %.2f, wall %.2f\n", targets[1].name.c_str(), wayName(ways[w]),
                        median(cpu[1][size_t(w)]) / median(cpu[0][size_t(w)]),
                        median(wall[1][size_t(w)]) / median(wall[0][size_t(w)]));
    return 0;
}
