// Runs the window on the simulated PC with its readings on screen (the
// Monitor page), and side by side in the same run a bare Qt window of the
// same size that sets seventeen labels to new texts every 2 s, each on an X
// server of its own (Xvfb), and the floor of the window's helper (the same
// readout through the same port seam on the same simulated bus every 2 s,
// and nothing else). Prints what each costs per refresh, split into the
// window's own part (the window and its X server, beside the bare window
// and its X server) and the helper's (beside that floor), from the
// scheduler's own count (/proc/PID/task/*/schedstat); peak resident memory
// and proportional set size; and how long after its start each window was
// mapped, seen from outside (the X server's MapNotify).
// Usage: korvex-window-bench KORVEX_MONITOR BARE_REFRESH_WINDOW BUS_FLOOR [SECONDS [SCENARIO]]
// (SCENARIO: a preset or file for the window's --simulate=, the ich2 preset by default)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef KORVEX_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace {


long status_kb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; in >> key;)
        if (key == field) {
            long kb = 0;
            in >> kb;
            return kb;
        }
    return 0;
}

// Proportional set size in kB: shared pages (libc, libstdc++, Qt) counted
// once across the processes that share them.
long pss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; in >> key;)
        if (key == "Pss:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    return 0;
}

std::vector<pid_t> children(pid_t pid)
{
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
}

// Nanoseconds on a CPU of every thread of a process (schedstat's first field).
double cpu_ns(pid_t pid)
{
    double sum = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(dir + "/" + e->d_name + "/schedstat");
            double ns = 0;
            if (in >> ns) sum += ns;
        }
        closedir(d);
    }
    return sum;
}

double children_cpu_ns(pid_t pid)
{
    double sum = 0;
    for (pid_t c : children(pid)) sum += cpu_ns(c);
    return sum;
}


struct Run {
    pid_t pid = -1;
    int err = -1;
    double cpu0 = 0, cpu1 = 0;              // the program's threads, and its children's
    double helper_cpu0 = 0, helper_cpu1 = 0;  // of the children alone
    double x_cpu0 = 0, x_cpu1 = 0;            // its X server's
    long peak_kb = 0, pss_kb = 0, helper_peak_kb = 0, helper_pss_kb = 0;
    double mapped_ms = -1;  // fork to the X server's MapNotify of its window
    std::string text;
    bool ok = false;
};

// An X server of its own: Xvfb, and the display it says it took.
struct X_Server {
    pid_t pid = -1;
    std::string display;  // ":N"; empty: none could be started
};

X_Server start_x()
{
    X_Server x;
    int fd[2];
    if (pipe(fd) != 0) return x;
    x.pid = fork();
    if (x.pid == 0) {
        close(fd[0]);
        const std::string w = std::to_string(fd[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", w.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd[1]);
    // The display number is written once the server accepts clients.
    std::string number;
    char c = 0;
    while (read(fd[0], &c, 1) == 1 && c != '\n') number += c;
    close(fd[0]);
    if (!number.empty()) x.display = ":" + number;
    return x;
}

void stop_x(const X_Server& x)
{
    if (x.pid <= 0) return;
    kill(x.pid, SIGTERM);
    waitpid(x.pid, nullptr, 0);
}

Run start(const char* program, const std::vector<std::string>& args, const std::string& display)
{
    Run r;
    int err[2];
    if (pipe(err) != 0) return r;
    r.pid = fork();
    if (r.pid == 0) {
        if (display.empty()) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        dup2(err[1], 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(err[1]);
    r.err = err[0];
    return r;
}

// Starts the program on `display` and, where the bench can speak X, waits
// (at most 60 s) for its window to be mapped, from outside.
Run start_mapped(const char* program, const std::vector<std::string>& args, const std::string& display)
{
#ifdef KORVEX_BENCH_XCB
    xcb_connection_t* c = display.empty() ? nullptr : xcb_connect(display.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        const auto t0 = std::chrono::steady_clock::now();
        Run r = start(program, args, display);
        const auto until = t0 + std::chrono::seconds(60);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        while (r.mapped_ms < 0 && std::chrono::steady_clock::now() < until) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && r.mapped_ms < 0)
                    r.mapped_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                free(e);
            }
            if (r.mapped_ms < 0) poll(&p, 1, 100);
        }
        xcb_disconnect(c);
        return r;
    }
    if (c) xcb_disconnect(c);
#endif
    return start(program, args, display);
}
void sample_end(Run& r, const X_Server& x)
{
    r.x_cpu1 = x.pid > 0 ? cpu_ns(x.pid) : 0;
    r.helper_cpu1 = children_cpu_ns(r.pid);
    r.cpu1 = cpu_ns(r.pid) + r.helper_cpu1;
    r.peak_kb = status_kb(r.pid, "VmHWM:");
    r.pss_kb = pss_kb(r.pid);
    for (pid_t c : children(r.pid)) {
        r.helper_peak_kb += status_kb(c, "VmHWM:");
        r.helper_pss_kb += pss_kb(c);
    }
    r.peak_kb += r.helper_peak_kb;
    r.pss_kb += r.helper_pss_kb;
}

void finish(Run& r)
{
    char buf[4096];
    for (ssize_t n; (n = read(r.err, buf, sizeof buf)) > 0;) r.text.append(buf, static_cast<std::size_t>(n));
    close(r.err);
    int status = 0;
    waitpid(r.pid, &status, 0);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string after(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    if (at == std::string::npos) return "-";
    const auto from = at + key.size();
    return text.substr(from, text.find_first_of(" \n", from) - from) + " ms";
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }
double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }


std::string mapped(const Run& r) { return r.mapped_ms < 0 ? std::string("-") : std::to_string(static_cast<long>(r.mapped_ms + 0.5)) + " ms"; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return std::fprintf(stderr, "usage: korvex-window-bench KORVEX_MONITOR BARE_REFRESH_WINDOW BUS_FLOOR [SECONDS [SCENARIO]]\n"), 2;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 60;
    if (seconds < 10) return std::fprintf(stderr, "korvex-window-bench: at least 10 seconds\n"), 2;
    const std::string quit = "--quit-after=" + std::to_string(seconds * 1000);
    std::vector<std::string> monitor_args{argc > 5 ? "--simulate=" + std::string(argv[5]) : std::string("--simulate")};
    monitor_args.insert(monitor_args.end(), {"--startup-time", "--page=Monitor", quit});
    const X_Server window_x = start_x(), bare_x = start_x();
    if (window_x.display.empty() || bare_x.display.empty())
        std::printf("figure: no Xvfb: the windows run offscreen, and no X server's work is counted\n");
    Run window = start_mapped(argv[1], monitor_args, window_x.display);
    Run bare = start_mapped(argv[2], {"--startup-time", quit}, bare_x.display);
    Run floor_run = start(argv[3], {quit}, "");
    // From after the first refreshes (start-up left out) to a moment before
    // the windows close themselves, while the helper still runs.
    constexpr int warm_s = 5;
    std::this_thread::sleep_for(std::chrono::seconds(warm_s));
    for (auto [r, x] : {std::pair{&window, &window_x}, std::pair{&bare, &bare_x}, std::pair{&floor_run, static_cast<const X_Server*>(nullptr)}}) {
        r->x_cpu0 = x && x->pid > 0 ? cpu_ns(x->pid) : 0;
        r->helper_cpu0 = children_cpu_ns(r->pid);
        r->cpu0 = cpu_ns(r->pid) + r->helper_cpu0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds((seconds - warm_s) * 1000 - 500));
    sample_end(window, window_x);
    sample_end(bare, bare_x);
    sample_end(floor_run, X_Server{});
    finish(window);
    finish(bare);
    finish(floor_run);
    stop_x(window_x);
    stop_x(bare_x);
    const double refreshes = (seconds - warm_s - 0.5) / 2.0;
    auto per = [&](double a, double b) { return (b - a) / 1e6 / refreshes; };
    const double helper = per(window.helper_cpu0, window.helper_cpu1);
    const double own = per(window.cpu0, window.cpu1) - helper + per(window.x_cpu0, window.x_cpu1);
    const double bare_ms = per(bare.cpu0, bare.cpu1) + per(bare.x_cpu0, bare.x_cpu1);
    const double floor_ms = per(floor_run.cpu0, floor_run.cpu1);
    std::printf("figure: %d s side by side, each window on an X server of its own: the window on the simulated PC with its\n"
                "figure: Monitor page shown, a bare Qt window of its size setting seventeen labels every 2 s, and the\n"
                "figure: helper's floor (the same readout on the same simulated bus every 2 s, nothing else)\n", seconds);
    std::printf("figure: CPU per refresh, the window's own part (window %.3f ms + its X server %.3f ms) %.3f ms, beside the bare\n"
                "figure: window's (%.3f ms + %.3f ms) %.3f ms: %.2fx\n",
                per(window.cpu0, window.cpu1) - helper, per(window.x_cpu0, window.x_cpu1), own, per(bare.cpu0, bare.cpu1),
                per(bare.x_cpu0, bare.x_cpu1), bare_ms, ratio(own, bare_ms));
    std::printf("figure: CPU per refresh, the helper's part %.3f ms, beside its floor %.3f ms: %.2fx; the whole %.3f ms, %.2fx the bare window\n",
                helper, floor_ms, ratio(helper, floor_ms), own + helper, ratio(own + helper, bare_ms));
    std::printf("figure: peak resident memory: window + helper %.1f MB (helper %.1f MB), bare window %.1f MB (%.2fx)\n",
                mb(window.peak_kb), mb(window.helper_peak_kb), mb(bare.peak_kb),
                ratio(static_cast<double>(window.peak_kb), static_cast<double>(bare.peak_kb)));
    std::printf("figure: proportional set size: window + helper %.1f MB (helper %.1f MB), bare window %.1f MB (%.2fx)\n",
                mb(window.pss_kb), mb(window.helper_pss_kb), mb(bare.pss_kb),
                ratio(static_cast<double>(window.pss_kb), static_cast<double>(bare.pss_kb)));
    std::printf("figure: mapped after its start, seen from outside: window %s, bare window %s (%.2fx); the windows' own\n"
                "figure: count: shown after %s and %s, the first readout shown after %s\n",
                mapped(window).c_str(), mapped(bare).c_str(), ratio(window.mapped_ms, bare.mapped_ms),
                after(window.text, "window shown after ").c_str(), after(bare.text, "window shown after ").c_str(),
                after(window.text, "first readout shown after ").c_str());
    const bool ok = window.ok && bare.ok && floor_run.ok;
    if (!ok)
        std::fprintf(stderr, "korvex-window-bench: a program did not end well:\n%s%s%s", window.text.c_str(), bare.text.c_str(),
                     floor_run.text.c_str());
    return ok ? 0 : 1;
}
