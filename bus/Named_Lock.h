#pragma once
// Named locks shared by every program of the machine that drives the SMBus:
// an flock(2) on a file named exactly after the lock, in a directory that all
// programs share. An flock dies with its holder, so a crashed program never
// leaves the bus locked.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace named_lock {
inline constexpr std::string_view smbus_name = "Access_SMBUS.HTP.Method";
inline constexpr std::string_view isabus_name = "Access_ISABUS.HTP.Method";
inline constexpr std::string_view machine_dir = "/run/lock";
// How long a bus sequence waits for another program to let go of the bus.
inline constexpr std::chrono::milliseconds wait_bound{3000};
}  // namespace named_lock

enum class Lock_Wait {
    Taken,        // held now; release() when the sequence is done
    Timed_Out,    // another program held it for the whole bound
    Unavailable,  // the lock could not be opened: go on without exclusion
    Abandoned,    // the waiter gave up (it is stopping)
};

class Named_Lock {
public:
    Named_Lock() = default;
    // Creates the lock file, or opens the one another program made, without
    // taking the lock. Never fails loudly: error() says what went wrong.
    Named_Lock(std::string_view name, std::string_view dir);
    ~Named_Lock();
    Named_Lock(Named_Lock&& other) noexcept;
    Named_Lock& operator=(Named_Lock&& other) noexcept;
    Named_Lock(const Named_Lock&) = delete;
    Named_Lock& operator=(const Named_Lock&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }  // one line; empty when open
    const std::string& path() const { return path_; }

    // Waits at most `bound` for the lock, calling Process_Messages while it
    // waits, and no longer once `give_up` says so.
    Lock_Wait wait(std::chrono::milliseconds bound, const std::function<bool()>& give_up = {});
    void release();
    void close();

    // Appends "take NS" when the lock is taken and "release NS" as it is let
    // go (CLOCK_MONOTONIC nanoseconds) to a file, so that tests can check that
    // programs never hold the bus at once. Empty path: no trace.
    void trace_to(const std::string& path);
    bool tracing() const { return trace_fd_ >= 0; }
    // Appends "ports FIRST LAST": the first and the last port access of the
    // sequence run under the lock, in the same nanoseconds.
    void trace_ports(long long first_ns, long long last_ns);

private:
    void trace(const char* what);
    int fd_ = -1;
    int trace_fd_ = -1;
    bool held_ = false;
    std::string path_;
    std::string error_;
};
