// Runs the window on the simulated PC for a while (offscreen) and prints
// what it cost: CPU time per minute, peak resident memory, time to shown.
// Usage: korvex-window-bench PATH_TO_KORVEX_MONITOR [SECONDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) return std::fprintf(stderr, "usage: korvex-window-bench KORVEX_MONITOR [SECONDS]\n"), 2;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    int err[2];
    if (pipe(err) != 0) return 1;
    const std::string quit = "--quit-after=" + std::to_string(seconds * 1000);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        dup2(err[1], 2);
        execl(argv[1], argv[1], "--simulate", "--lock-dir=/tmp", "--startup-time", quit.c_str(), nullptr);
        _exit(127);
    }
    close(err[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    const double per_minute = cpu * 60.0 / seconds;
    std::printf("figure: window on the simulated PC for %d s: CPU %.2f s (%.2f s per minute, %.3f %% of one core)\n",
                seconds, cpu, per_minute, per_minute / 60.0 * 100.0);
    std::printf("figure: peak resident memory %.1f MB\n", static_cast<double>(use.ru_maxrss) / 1024.0);
    const auto at = text.find("window shown after ");
    if (at != std::string::npos) std::printf("figure: %s", text.substr(at).c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
