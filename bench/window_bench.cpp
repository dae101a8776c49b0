// Runs the window on the simulated PC (offscreen) and, side by side in the
// same run, a bare Qt window of the same size that sets seventeen labels to
// new texts every 2 s; prints what each cost: CPU per refresh (every thread
// of the program and of its bus helper, from the scheduler's own count in
// /proc/PID/task/*/schedstat, between the first refresh and the end), peak
// resident memory and proportional set size (the window and its helper
// together, and the helper alone), the time to shown and to the first
// readout shown.
// Usage: korvex-window-bench KORVEX_MONITOR BARE_REFRESH_WINDOW [SECONDS [SCENARIO]]
// (SCENARIO: a preset or file for the window's --simulate=, the ich2 preset by default)
#include <dirent.h>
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
    double cpu0 = 0, cpu1 = 0;
    double helper_cpu0 = 0, helper_cpu1 = 0;  // of the children alone
    long peak_kb = 0, pss_kb = 0, helper_peak_kb = 0, helper_pss_kb = 0;
    std::string text;
    bool ok = false;
};

Run start(const char* program, const std::vector<std::string>& args)
{
    Run r;
    int err[2];
    if (pipe(err) != 0) return r;
    r.pid = fork();
    if (r.pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

void sample_end(Run& r)
{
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return std::fprintf(stderr, "usage: korvex-window-bench KORVEX_MONITOR BARE_REFRESH_WINDOW [SECONDS [SCENARIO]]\n"), 2;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    if (seconds < 10) return std::fprintf(stderr, "korvex-window-bench: at least 10 seconds\n"), 2;
    const std::vector<std::string> common{"--startup-time", "--quit-after=" + std::to_string(seconds * 1000)};
    std::vector<std::string> monitor_args{argc > 4 ? "--simulate=" + std::string(argv[4]) : std::string("--simulate")};
    monitor_args.insert(monitor_args.end(), common.begin(), common.end());
    Run window = start(argv[1], monitor_args);
    Run bare = start(argv[2], common);
    // From after the first refreshes (start-up left out) to a moment before
    // the windows close themselves, while the helper still runs.
    constexpr int warm_s = 5;
    std::this_thread::sleep_for(std::chrono::seconds(warm_s));
    for (Run* r : {&window, &bare}) {
        r->helper_cpu0 = children_cpu_ns(r->pid);
        r->cpu0 = cpu_ns(r->pid) + r->helper_cpu0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds((seconds - warm_s) * 1000 - 500));
    sample_end(window);
    sample_end(bare);
    finish(window);
    finish(bare);
    const double refreshes = (seconds - warm_s - 0.5) / 2.0;
    const double w_ms = (window.cpu1 - window.cpu0) / 1e6 / refreshes;
    const double b_ms = (bare.cpu1 - bare.cpu0) / 1e6 / refreshes;
    const double h_ms = (window.helper_cpu1 - window.helper_cpu0) / 1e6 / refreshes;
    std::printf("figure: %d s offscreen side by side: the window refreshing every 2 s on the simulated PC, and a bare Qt\n"
                "figure: window of its size that sets seventeen labels to new texts every 2 s\n", seconds);
    std::printf("figure: CPU per refresh: window + helper %.3f ms (helper %.3f ms), bare window %.3f ms (%.2fx)\n", w_ms, h_ms,
                b_ms, ratio(w_ms, b_ms));
    std::printf("figure: peak resident memory: window + helper %.1f MB (helper %.1f MB), bare window %.1f MB (%.2fx)\n",
                mb(window.peak_kb), mb(window.helper_peak_kb), mb(bare.peak_kb),
                ratio(static_cast<double>(window.peak_kb), static_cast<double>(bare.peak_kb)));
    std::printf("figure: proportional set size: window + helper %.1f MB (helper %.1f MB), bare window %.1f MB (%.2fx)\n",
                mb(window.pss_kb), mb(window.helper_pss_kb), mb(bare.pss_kb),
                ratio(static_cast<double>(window.pss_kb), static_cast<double>(bare.pss_kb)));
    std::printf("figure: shown after: window %s, bare window %s; the window's first readout shown after %s\n",
                after(window.text, "window shown after ").c_str(), after(bare.text, "window shown after ").c_str(),
                after(window.text, "first readout shown after ").c_str());
    if (!window.ok || !bare.ok) std::fprintf(stderr, "korvex-window-bench: a program did not end well:\n%s%s", window.text.c_str(), bare.text.c_str());
    return window.ok && bare.ok ? 0 : 1;
}
