#pragma once
// Runs one of the programs and captures what it printed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

struct Run_Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Every program a test starts ends by this bound: a slow or busy machine
// makes it minutes, a program that hangs is a failure that says so.
inline constexpr std::chrono::seconds program_bound{300};

// SIGTERM once what the program printed so far satisfies `ready` (a line, a
// marker): the program is stopped at its event, whatever the machine's
// speed. An event that never comes is a failure at `bound`.
struct Stop_When {
    std::function<bool(const Run_Result&)> ready;
    std::chrono::milliseconds bound{program_bound};
};

// With `signal_after_ms`, the program is sent SIGTERM that long after its start.
inline Run_Result Run_Program(const std::string& path, const std::vector<std::string>& args, int signal_after_ms = -1,
                              bool inherit_stdout = false, Stop_When stop = {})
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (!inherit_stdout) dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Run_Result r;
    // Read both pipes in turn until both are closed; outputs here are small,
    // but a long trace must not fill one pipe while the other is read.
    std::array<char, 65536> buf{};
    bool out_open = true, err_open = true;
    const auto started = std::chrono::steady_clock::now();
    bool killed = false;
    while (out_open || err_open) {
        fd_set set;
        FD_ZERO(&set);
        if (out_open) FD_SET(out_pipe[0], &set);
        if (err_open) FD_SET(err_pipe[0], &set);
        timeval tv{0, 20000};
        if (select(std::max(out_pipe[0], err_pipe[0]) + 1, &set, nullptr, nullptr, &tv) < 0 && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();
        if (signal_after_ms >= 0 && now - started >= std::chrono::milliseconds(signal_after_ms)) {
            kill(pid, SIGTERM);
            signal_after_ms = -1;
        }
        if (stop.ready && stop.ready(r)) {
            kill(pid, SIGTERM);
            stop.ready = nullptr;
        } else if (stop.ready && now - started >= stop.bound) {
            ADD_FAILURE() << "timed out after " << std::chrono::duration_cast<std::chrono::seconds>(stop.bound).count()
                          << " s waiting for " << path << " to print what the test waits for; it was sent SIGTERM";
            kill(pid, SIGTERM);
            stop.ready = nullptr;
        }
        if (now - started >= program_bound + std::chrono::seconds(killed ? 30 : 0)) {
            // Not ended on its own: SIGTERM, and SIGKILL if that is not enough.
            if (!killed)
                ADD_FAILURE() << "timed out after " << program_bound.count() << " s waiting for " << path << " to end";
            kill(pid, killed ? SIGKILL : SIGTERM);
            if (killed) break;
            killed = true;
        }
        for (auto [fd, open, text] : {std::tuple{out_pipe[0], &out_open, &r.out}, std::tuple{err_pipe[0], &err_open, &r.err}}) {
            if (!*open || !FD_ISSET(fd, &set)) continue;
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0)
                *open = false;
            else
                text->append(buf.data(), static_cast<std::size_t>(n));
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// SIGTERM to a child of the test, and its end within `bound`: its wait
// status, or, past the bound, a failure that names `what`, SIGKILL and -1.
inline int Terminate_Within(pid_t pid, std::chrono::seconds bound, const std::string& what)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (const auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "timed out after " << bound.count() << " s waiting for " << what << " to end on SIGTERM";
    return -1;
}

// Runs the program and stops it with SIGTERM at its event (see Stop_When).
inline Run_Result Run_Program_Until(const std::string& path, const std::vector<std::string>& args,
                                    std::function<bool(const Run_Result&)> ready)
{
    return Run_Program(path, args, -1, false, Stop_When{std::move(ready)});
}

// The same with the caller's standard output (a file such as /dev/full).
inline Run_Result Run_Program_Inherit_Stdout(const std::string& path, const std::vector<std::string>& args)
{
    return Run_Program(path, args, -1, true);
}
