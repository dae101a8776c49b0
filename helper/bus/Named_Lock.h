#pragma once
// Named locks shared by every program of the machine that drives the SMBus:
// an flock(2) on a file named exactly after the lock, in a directory that all
// programs share. An flock dies with its holder, so a crashed program never
// leaves the bus locked.
//
// The directory is root's and nobody else may add, remove or rename entries
// in it: in a shared sticky directory any user could plant a file of that
// name that the others cannot open, or unlink the file while it is held so
// that later programs lock a new inode beside the holder. Either would let two
// programs drive the bus at once, and both would read wrong values.
#include <chrono>

#include "common/Faults.h"
#include "common/Fd.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace named_lock {
inline constexpr std::string_view smbus_name = "Access_SMBUS.HTP.Method";
inline constexpr std::string_view isabus_name = "Access_ISABUS.HTP.Method";
inline constexpr std::string_view machine_dir = "/run/korvex";
// How long a bus sequence waits for another program to let go of the bus:
// the console tool's, and the window's helper's, whose next refresh is due
// 2 s after the last.
inline constexpr std::chrono::milliseconds wait_bound{3000};
inline constexpr std::chrono::milliseconds helper_wait{1000};
}  // namespace named_lock

enum class Lock_Wait {
    Taken,        // held now; release() when the sequence is done
    Timed_Out,    // another program held it for the whole bound
    Unavailable,  // the lock cannot be had: the bus must not be used (error() says why)
    Abandoned,    // the waiter gave up (it is stopping)
};

class Named_Lock {
public:
    Named_Lock() = default;
    // Opens the lock file without taking the lock; where the directory or
    // the file is missing and this program may make them (root, or the owner
    // of a directory given for tests), makes them. Never fails loudly:
    // error() says what went wrong and what mends it, and wait() tries again.
    // The directory must belong to root or to this program's user and be
    // writable by nobody else; the file must belong to root or to the
    // directory's owner.
    Named_Lock(std::string_view name, std::string_view dir);
    ~Named_Lock();
    Named_Lock(Named_Lock&& other) noexcept = default;
    Named_Lock& operator=(Named_Lock&& other) noexcept;
    Named_Lock(const Named_Lock&) = delete;
    Named_Lock& operator=(const Named_Lock&) = delete;

    bool is_open() const { return fd_.is_open(); }
    // Why the lock cannot be had, as values; and as one line, "" when open.
    const std::optional<Lock_Refusal>& refusal() const { return refusal_; }
    std::string error() const;
    const std::string& path() const { return path_; }

    // Waits at most `bound` for the lock, calling Process_Messages while it
    // waits, and no longer once `give_up` says so. Once the flock is had, the
    // name must still be the inode locked; if it is not, the name is opened
    // and locked again.
    Lock_Wait wait(std::chrono::milliseconds bound, const std::function<bool()>& give_up = {});
    void release();
    void close();

    // Appends "take NS" when the lock is taken and "release NS" as it is let
    // go (CLOCK_MONOTONIC nanoseconds) to a file, so that tests can check that
    // programs never hold the bus at once. Empty path: no trace.
    void trace_to(const std::string& path);
    bool tracing() const { return trace_fd_.is_open(); }
    // Appends "ports FIRST LAST": the first and the last port access of the
    // sequence run under the lock, in the same nanoseconds.
    void trace_ports(long long first_ns, long long last_ns);

private:
    bool open_file();
    void refuse(Lock_Refusal::Cause cause, const std::string& path, int error = 0, std::uint32_t uid = 0);
    enum class Held_Name { Same, File_Changed, Directory_Changed };
    Held_Name names_the_locked_inode() const;
    void trace(const char* what);
    Fd dir_fd_;
    Fd fd_;
    Fd trace_fd_;
    bool held_ = false;
    std::string dir_;
    std::string name_;
    std::string path_;
    std::optional<Lock_Refusal> refusal_;
};
