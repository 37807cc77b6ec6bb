// Start-up of the program beside a bare Qt Widgets window of the same size, in the same run:
// the time from the start of the process to its window's mapping and to the first drawing into
// that window, as the X server sees them (another connection watches the root window for new
// top-level windows, and each new window through a Damage object). The two programs start in
// turns; the figures are medians and their ratio. The bound is at most 1.1 x the program's form alone
// (form_window), the bare window beside it for information.
//
//   DISPLAY=:N bench_startup [--rounds N] [program [bare-program [other-program...]]]
//
// Without a third program the third is the program's form alone in a bare program (form_window):
// what the toolkit needs for the form's controls. Further programs (another build of the
// program, say) run in the same turns and are compared with the bare window and the first.
//
// No window manager may run on the display: the programs' windows must be the root's children.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Launch {
    double mapped = -1;  // seconds from the fork to the window's mapping; -1: never
    double drawn = -1;   // to the first drawing into it once mapped
};

class Watcher {
public:
    Watcher() : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_))
            throw std::runtime_error("no X display ($DISPLAY)");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!ext || !ext->present)
            throw std::runtime_error("the X server has no Damage extension");
        damageEvent_ = ext->first_event;
        std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t select = xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* e = xcb_request_check(c_, select)) {
            std::free(e);
            throw std::runtime_error("cannot watch the root window");
        }
    }
    ~Watcher() { xcb_disconnect(c_); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    Launch run(const char* program)
    {
        drainEvents();
        Launch result;
        const double start = now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            throw std::runtime_error("fork failed");
        xcb_window_t mapped = 0;
        const int fd = xcb_get_file_descriptor(c_);
        while (result.drawn < 0 && now() - start < 20) {
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid)
                    throw std::runtime_error(std::string(program) + " ended before its window was drawn");
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (e->parent == root_) {
                    // Every new top-level window is watched from its creation on: its first
                    // drawing can come only after its mapping.
                    const xcb_damage_damage_t damage = xcb_generate_id(c_);
                    xcb_damage_create(c_, damage, e->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(c_);
                }
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (e->event == root_ && !e->override_redirect && !mapped) {
                    mapped = e->window;
                    result.mapped = now() - start;
                }
            } else if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (mapped && e->drawable == mapped)
                    result.drawn = now() - start;
            }
            // Errors (a window gone before its Damage object was made) are of no concern here.
            std::free(event);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (result.drawn < 0)
            throw std::runtime_error(std::string(program) + " drew no window within 20 s");
        return result;
    }

private:
    void drainEvents()
    {
        xcb_flush(c_);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_))
            std::free(event);
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::uint8_t damageEvent_ = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    std::vector<double> mapped, drawn;
    void add(const Launch& l)
    {
        mapped.push_back(l.mapped * 1e3);
        drawn.push_back(l.drawn * 1e3);
    }
};

void printRow(const char* name, const std::vector<double>& v)
{
    std::printf("  %-34s median %7.1f ms   min %7.1f   max %7.1f\n", name, median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    std::vector<const char*> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            programs.push_back(argv[i]);
    }
    if (programs.size() < 1)
        programs.push_back(LUMATRAK_PROGRAM);
    if (programs.size() < 2)
        programs.push_back(BARE_WINDOW_PROGRAM);
    if (programs.size() < 3)
        programs.push_back(FORM_WINDOW_PROGRAM);
    std::vector<std::string> names;
    for (const char* program : programs) {
        names.push_back(std::strcmp(program, LUMATRAK_PROGRAM) == 0      ? "Lumatrak"
                        : std::strcmp(program, BARE_WINDOW_PROGRAM) == 0 ? "bare Qt window"
                        : std::strcmp(program, FORM_WINDOW_PROGRAM) == 0 ? "the form alone"
                                                                          : program);
    }
    // The programs' own files (settings, the virtual ports) in a folder of this run's.
    char runtime[] = "/tmp/bench-startup-XXXXXX";
    if (!mkdtemp(runtime))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    try {
        Watcher watcher;
        // Warm caches (the programs' files, the fonts) for all before anything counts.
        for (int i = 0; i < 2; ++i) {
            for (const char* program : programs)
                watcher.run(program);
        }
        std::vector<Series> series(programs.size());
        for (int i = 0; i < rounds; ++i) {
            // The order turns too, so that none always follows the same one.
            for (std::size_t k = 0; k < programs.size(); ++k) {
                const std::size_t j = (k + std::size_t(i)) % programs.size();
                series[j].add(watcher.run(programs[j]));
            }
        }
        std::printf("Start-up, %d launches each, in turns (wall time from fork):\n", rounds);
        for (std::size_t j = 0; j < programs.size(); ++j) {
            printRow((names[j] + ": window mapped").c_str(), series[j].mapped);
            printRow((names[j] + ": first frame drawn").c_str(), series[j].drawn);
        }
        // The first against the second (the program against the bare window), then every further
        // one against the second and the first against it.
        const auto ratio = [&](std::size_t a, std::size_t b) {
            std::printf("  ratio %s / %s, first frame: %.2f   (mapped: %.2f)\n", names[a].c_str(),
                        names[b].c_str(), median(series[a].drawn) / median(series[b].drawn),
                        median(series[a].mapped) / median(series[b].mapped));
        };
        ratio(0, 1);
        for (std::size_t j = 2; j < programs.size(); ++j) {
            ratio(j, 1);
            ratio(0, j);
        }
        // The bound is set against the form alone (what the toolkit needs for the same controls);
        // the bare window is there for information.
        if (std::strcmp(programs[0], LUMATRAK_PROGRAM) == 0 && std::strcmp(programs[2], FORM_WINDOW_PROGRAM) == 0) {
            constexpr double kBound = 1.1;
            const double versusForm = median(series[0].drawn) / median(series[2].drawn);
            std::printf("  bound: Lumatrak's first frame at most %.1f x the form alone's: %.2f, %s\n", kBound,
                        versusForm, versusForm <= kBound ? "met" : "missed");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        rmdir(runtime);
        return 1;
    }
    rmdir(runtime);
    return 0;
}
