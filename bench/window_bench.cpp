// Runs the window on the simulated PC for a while (offscreen), then a bare
// Qt window of the same size for as long, and prints what each cost: peak
// resident memory (the window and its bus helper together), CPU of all its
// processes, time from start to shown.
// Usage: korvex-window-bench KORVEX_MONITOR BARE_WINDOW [SECONDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Peak resident set of a process in kB (VmHWM), 0 when it is gone.
long peak_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; in >> key;) {
        if (key == "VmHWM:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    }
    return 0;
}

// Proportional set size in kB: shared pages (libc, libstdc++) counted once
// across the processes that share them.
long pss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; in >> key;) {
        if (key == "Pss:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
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

struct Figures {
    double cpu_s = 0;
    long peak_kb = 0;  // the program and its children, summed
    long pss_kb = 0;   // likewise, shared pages counted once
    std::string shown;
    bool ok = false;
};

Figures run(const char* program, const std::vector<std::string>& args, int seconds)
{
    Figures f;
    int err[2];
    if (pipe(err) != 0) return f;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        dup2(err[1], 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(err[1]);
    // The peaks a moment before the window closes itself, while its helper still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 - 500));
    f.peak_kb = peak_kb(pid);
    f.pss_kb = pss_kb(pid);
    for (pid_t c : children(pid)) f.peak_kb += peak_kb(c), f.pss_kb += pss_kb(c);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);  // includes the helper, which the window waited for
    f.cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    const auto at = text.find("window shown after ");
    if (at != std::string::npos) f.shown = text.substr(at + 19, text.find('\n', at) - at - 19);
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return std::fprintf(stderr, "usage: korvex-window-bench KORVEX_MONITOR BARE_WINDOW [SECONDS]\n"), 2;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const std::vector<std::string> common{"--startup-time", "--quit-after=" + std::to_string(seconds * 1000)};
    std::vector<std::string> monitor_args{"--simulate", "--lock-dir=/tmp"};
    monitor_args.insert(monitor_args.end(), common.begin(), common.end());
    const Figures window = run(argv[1], monitor_args, seconds);
    const Figures bare = run(argv[2], common, seconds);
    auto core = [&](const Figures& f) { return f.cpu_s / seconds * 100.0; };
    std::printf("figure: %d s offscreen, the window refreshing every 2 s on the simulated PC, beside a bare Qt window\n", seconds);
    std::printf("figure: peak resident memory: window + helper %.1f MB, bare window %.1f MB (%.2fx)\n", static_cast<double>(window.peak_kb) / 1024.0,
                static_cast<double>(bare.peak_kb) / 1024.0, bare.peak_kb ? static_cast<double>(window.peak_kb) / static_cast<double>(bare.peak_kb) : 0.0);
    std::printf("figure: proportional set size: window + helper %.1f MB, bare window %.1f MB (%.2fx)\n",
                static_cast<double>(window.pss_kb) / 1024.0, static_cast<double>(bare.pss_kb) / 1024.0,
                bare.pss_kb ? static_cast<double>(window.pss_kb) / static_cast<double>(bare.pss_kb) : 0.0);
    std::printf("figure: CPU: window + helper %.2f s (%.3f %% of one core), bare window %.2f s (%.3f %%)\n", window.cpu_s,
                core(window), bare.cpu_s, core(bare));
    std::printf("figure: shown after: window %s, bare window %s\n", window.shown.c_str(), bare.shown.c_str());
    return window.ok && bare.ok ? 0 : 1;
}
