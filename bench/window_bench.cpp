// Runs the window on the simulated PC with its readings on screen (the
// Monitor page), and side by side in the same run a bare Qt window of the
// same size that shows the same readings' texts (korvex-cli --watch --json
// on the same simulated PC feeds it, so it changes on screen what the window
// changes), each on an X server of its own (Xvfb), and the floor of the
// window's helper (the same readout through the same port seam on the same
// simulated bus every 2 s, and nothing else). Prints what each costs per
// refresh, split into the window's own part (the window and its X server,
// beside the bare window and its X server) and the helper's (beside that
// floor), from the scheduler's own count (/proc/PID/task/*/schedstat); peak
// resident memory; proportional set size side by side (where the two
// windows split Qt's shared pages) and each alone (what one user's desktop
// holds); and how long after its start each window was mapped, seen from
// outside (the X server's MapNotify).
//
// Every sample is taken from a process that still runs, its helper too, and
// the bench ends the programs itself after its last sample: a sample that
// finds a program gone fails the bench, and no figure is printed.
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
#include <filesystem>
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

Run start(const char* program, const std::vector<std::string>& args, const std::string& display, int in = -1)
{
    Run r;
    int err[2];
    if (pipe(err) != 0) return r;
    r.pid = fork();
    if (r.pid == 0) {
        if (in >= 0) dup2(in, 0);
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
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    r.err = err[0];
    return r;
}

// Starts the program on `display` and, where the bench can speak X, waits
// (at most 60 s) for its window to be mapped, from outside.
Run start_mapped(const char* program, const std::vector<std::string>& args, const std::string& display, int in = -1)
{
#ifdef KORVEX_BENCH_XCB
    xcb_connection_t* c = display.empty() ? nullptr : xcb_connect(display.c_str(), nullptr);
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        const auto t0 = std::chrono::steady_clock::now();
        Run r = start(program, args, display, in);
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
    return start(program, args, display, in);
}

// Whether the child still runs (not ended, not a zombie waiting to be reaped).
bool alive(pid_t pid)
{
    if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z';
}

// The directory the bench made for the service's textfile: gone with the
// bench, whichever way it ends.
std::string made_dir;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "korvex-window-bench: %s; no figure is printed\n", why.c_str());
    if (!made_dir.empty()) std::filesystem::remove_all(made_dir);
    std::exit(1);
}

// The program, and for the window its one helper, must run at a sample.
void require_running(const Run& r, const char* what, bool with_helper)
{
    if (!alive(r.pid)) fail(std::string("the ") + what + " had ended before its sample");
    if (with_helper && children(r.pid).size() != 1) fail(std::string("the ") + what + "'s helper was not running at its sample");
}

void read_err(Run& r)
{
    char buf[4096];
    for (ssize_t n; (n = read(r.err, buf, sizeof buf)) > 0;) r.text.append(buf, static_cast<std::size_t>(n));
}

// Waits for a line of the program's own count (its --startup-time lines),
// bounded for a slow, busy machine.
void wait_for_line(Run& r, const char* what, const std::string& key)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (r.text.find(key) == std::string::npos) {
        if (!alive(r.pid)) fail(std::string("the ") + what + " ended before it said \"" + key + "\": " + r.text);
        if (std::chrono::steady_clock::now() > until) fail(std::string("timed out after 300 s waiting for the ") + what + " to say \"" + key + "\"");
        pollfd p{r.err, POLLIN, 0};
        poll(&p, 1, 100);
        read_err(r);
    }
}

// Waits for a file the program writes (the service's textfile), bounded as
// the lines are.
void wait_for_file(Run& r, const char* what, const std::string& path)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!std::filesystem::exists(path)) {
        read_err(r);
        if (!alive(r.pid)) fail(std::string("the ") + what + " ended before it wrote " + path + ": " + r.text);
        if (std::chrono::steady_clock::now() > until) fail(std::string("timed out after 300 s waiting for the ") + what + " to write " + path);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void sample_start(Run& r, const X_Server* x)
{
    r.x_cpu0 = x && x->pid > 0 ? cpu_ns(x->pid) : 0;
    r.helper_cpu0 = children_cpu_ns(r.pid);
    r.cpu0 = cpu_ns(r.pid) + r.helper_cpu0;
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

// Ends the program after its samples: SIGTERM, which the window takes as
// its close box and which ends the bare programs; either is a good end.
void finish(Run& r)
{
    if (r.pid <= 0) return;
    kill(r.pid, SIGTERM);
    int status = 0;
    waitpid(r.pid, &status, 0);
    fcntl(r.err, F_SETFL, 0);
    read_err(r);
    close(r.err);
    r.ok = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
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


// The bare window's texts: the console tool's readouts on the same simulated
// PC, one JSON line every 2 s, into a pipe the bare window reads.
struct Feed {
    Run run;
    int read_end = -1;
};
Feed start_feed(const char* cli, const std::string& simulate)
{
    Feed f;
    int p[2];
    if (pipe(p) != 0) fail("no pipe");
    f.run.pid = fork();
    if (f.run.pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(cli, cli, simulate.c_str(), "--watch", "--json", "--interval=2000", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    f.read_end = p[0];
    f.run.err = open("/dev/null", O_RDONLY);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return std::fprintf(stderr, "usage: korvex-window-bench KORVEX_MONITOR BARE_REFRESH_WINDOW BUS_FLOOR [SECONDS [SCENARIO]]\n"), 2;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 60;
    if (seconds < 10) return std::fprintf(stderr, "korvex-window-bench: at least 10 seconds\n"), 2;
    // The programs' own ends are only a net: the bench ends them after its samples.
    const std::string quit = "--quit-after=" + std::to_string((seconds + 600) * 1000);
    const std::string simulate = argc > 5 ? "--simulate=" + std::string(argv[5]) : std::string("--simulate");
    std::vector<std::string> monitor_args{simulate, "--startup-time", "--page=Monitor", quit};
    // The console tool beside the window, as the package installs them.
    const std::string cli = std::string(argv[1]).substr(0, std::string(argv[1]).rfind('/') + 1) + "korvex-cli";
    const X_Server window_x = start_x(), bare_x = start_x();
    if (window_x.display.empty() || bare_x.display.empty())
        std::printf("figure: no Xvfb: the windows run offscreen, and no X server's work is counted\n");

    // Side by side.
    Run window = start_mapped(argv[1], monitor_args, window_x.display);
    Feed feed = start_feed(cli.c_str(), simulate);
    Run bare = start_mapped(argv[2], {"--startup-time", "--texts-from-stdin", quit}, bare_x.display, feed.read_end);
    close(feed.read_end);
    Run floor_run = start(argv[3], {quit}, "");
    // The service's command on the same simulated PC, its textfile in a
    // directory here (on the build's disk, as /var/lib/korvex is on the
    // machine's), beside the window's helper: the same readout every 2 s.
    char textfile_dir[] = "korvex-bench-textfile.XXXXXX";
    if (!mkdtemp(textfile_dir)) fail("cannot make a directory for the service's textfile");
    made_dir = textfile_dir;
    const std::string textfile = std::string(textfile_dir) + "/korvex.prom";
    Run service = start(cli.c_str(), {simulate, "--watch", "--quiet", "--interval=2000", "--textfile=" + textfile}, "");
    // From after the first readouts (the start-up left out).
    wait_for_line(window, "window", "first readout shown after ");
    wait_for_line(bare, "bare window", "first refresh shown after ");
    wait_for_file(service, "service", textfile);
    require_running(window, "window", true);
    require_running(bare, "bare window", false);
    require_running(floor_run, "helper's floor", false);
    require_running(service, "service", false);
    sample_start(window, &window_x);
    sample_start(bare, &bare_x);
    sample_start(floor_run, nullptr);
    sample_start(service, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    require_running(window, "window", true);
    require_running(bare, "bare window", false);
    require_running(floor_run, "helper's floor", false);
    require_running(feed.run, "bare window's feed", false);
    require_running(service, "service", false);
    sample_end(window, window_x);
    sample_end(bare, bare_x);
    sample_end(floor_run, X_Server{});
    sample_end(service, X_Server{});
    const double measured_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read again after the samples: a program that ended between the two
    // looks gave no figure of its own.
    require_running(window, "window", true);
    require_running(bare, "bare window", false);
    require_running(floor_run, "helper's floor", false);
    require_running(service, "service", false);
    finish(window);
    finish(bare);
    finish(feed.run);
    finish(floor_run);
    finish(service);
    std::filesystem::remove_all(textfile_dir);

    // Each alone, at its first readout: what one desktop holds of it.
    auto alone = [&](const char* program, std::vector<std::string> args, const X_Server& x, bool is_window) {
        Feed f;
        if (!is_window) f = start_feed(cli.c_str(), simulate);
        Run r = start(program, args, x.display, is_window ? -1 : f.read_end);
        if (!is_window) close(f.read_end);
        wait_for_line(r, is_window ? "window alone" : "bare window alone",
                      is_window ? "first readout shown after " : "first refresh shown after ");
        require_running(r, is_window ? "window alone" : "bare window alone", is_window);
        sample_end(r, x);
        finish(r);
        if (!is_window) finish(f.run);
        return r;
    };
    const Run window_alone = alone(argv[1], monitor_args, window_x, true);
    const Run bare_alone = alone(argv[2], {"--startup-time", "--texts-from-stdin", quit}, bare_x, false);
    stop_x(window_x);
    stop_x(bare_x);

    const double refreshes = measured_s / 2.0;
    auto per = [&](double a, double b) { return (b - a) / 1e6 / refreshes; };
    const double helper = per(window.helper_cpu0, window.helper_cpu1);
    const double own = per(window.cpu0, window.cpu1) - helper + per(window.x_cpu0, window.x_cpu1);
    const double bare_ms = per(bare.cpu0, bare.cpu1) + per(bare.x_cpu0, bare.x_cpu1);
    const double floor_ms = per(floor_run.cpu0, floor_run.cpu1);
    std::printf("figure: %.0f s side by side after the first readouts, each window on an X server of its own: the window on\n"
                "figure: the simulated PC with its Monitor page shown, a bare Qt window of its size showing the same\n"
                "figure: readings' texts, and the helper's floor (the same readout on the same simulated bus every 2 s)\n", measured_s);
    std::printf("figure: CPU per refresh, the window's own part (window %.3f ms + its X server %.3f ms) %.3f ms, beside the bare\n"
                "figure: window's (%.3f ms + %.3f ms) %.3f ms: %.2fx\n",
                per(window.cpu0, window.cpu1) - helper, per(window.x_cpu0, window.x_cpu1), own, per(bare.cpu0, bare.cpu1),
                per(bare.x_cpu0, bare.x_cpu1), bare_ms, ratio(own, bare_ms));
    std::printf("figure: CPU per refresh, the helper's part %.3f ms, beside its floor %.3f ms: %.2fx; the whole %.3f ms, %.2fx the bare window\n",
                helper, floor_ms, ratio(helper, floor_ms), own + helper, ratio(own + helper, bare_ms));
    const double service_ms = per(service.cpu0, service.cpu1);
    std::printf("figure: CPU per readout, the service's command (--watch --textfile) %.3f ms, beside the window's helper's\n"
                "figure: %.3f ms: %.2fx\n",
                service_ms, helper, ratio(service_ms, helper));
    std::printf("figure: peak resident memory: window + helper %.1f MB (helper %.1f MB), bare window %.1f MB (%.2fx)\n",
                mb(window.peak_kb), mb(window.helper_peak_kb), mb(bare.peak_kb),
                ratio(static_cast<double>(window.peak_kb), static_cast<double>(bare.peak_kb)));
    std::printf("figure: proportional set size, each alone at its first readout: window + helper %.1f MB (helper %.1f MB),\n"
                "figure: bare window %.1f MB (%.2fx); side by side, where the two split Qt's pages: %.1f MB beside %.1f MB (%.2fx)\n",
                mb(window_alone.pss_kb), mb(window_alone.helper_pss_kb), mb(bare_alone.pss_kb),
                ratio(static_cast<double>(window_alone.pss_kb), static_cast<double>(bare_alone.pss_kb)), mb(window.pss_kb),
                mb(bare.pss_kb), ratio(static_cast<double>(window.pss_kb), static_cast<double>(bare.pss_kb)));
    std::printf("figure: mapped after its start, seen from outside: window %s, bare window %s (%.2fx); the windows' own\n"
                "figure: count: shown after %s and %s, the first readout shown after %s\n",
                mapped(window).c_str(), mapped(bare).c_str(), ratio(window.mapped_ms, bare.mapped_ms),
                after(window.text, "window shown after ").c_str(), after(bare.text, "window shown after ").c_str(),
                after(window.text, "first readout shown after ").c_str());
    const bool ok = window.ok && bare.ok && floor_run.ok && service.ok && window_alone.ok && bare_alone.ok;
    if (!ok)
        std::fprintf(stderr, "korvex-window-bench: a program did not end well:\n%s%s%s", window.text.c_str(), bare.text.c_str(),
                     floor_run.text.c_str());
    return ok ? 0 : 1;
}
