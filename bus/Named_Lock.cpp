#include "bus/Named_Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "bus/Process_Messages.h"

namespace {

// Every user's programs must be able to open the lock, whatever their umask.
constexpr mode_t lock_mode = 0666;

// How often a waiter looks again: flock has no timed wait.
constexpr long poll_interval_ns = 2'000'000;

}  // namespace

Named_Lock::Named_Lock(std::string_view name, std::string_view dir)
{
    path_ = std::string(dir) + "/" + std::string(name);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        error_ = "lock name '" + std::string(name) + "' is not a file name";
        return;
    }
    // The directory is world-writable: never follow a planted link, never
    // block on a planted FIFO, never truncate or write. A read-only descriptor
    // is all that flock needs.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, lock_mode);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path_.c_str(), flags);
    }
    if (fd < 0) {
        const int e = errno;
        error_ = "cannot open the lock " + path_ + ": " +
                 (e == ELOOP ? std::string("it is a symbolic link, refused") : std::string(std::strerror(e)));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = "cannot open the lock " + path_ + ": it is not a regular file, refused";
        return;
    }
    if (created) ::fchmod(fd, lock_mode);
    fd_ = fd;
}

Named_Lock::~Named_Lock()
{
    close();
    if (trace_fd_ >= 0) ::close(trace_fd_);
}

Named_Lock::Named_Lock(Named_Lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      trace_fd_(std::exchange(other.trace_fd_, -1)),
      held_(std::exchange(other.held_, false)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_))
{
}

Named_Lock& Named_Lock::operator=(Named_Lock&& other) noexcept
{
    if (this != &other) {
        close();
        if (trace_fd_ >= 0) ::close(trace_fd_);
        fd_ = std::exchange(other.fd_, -1);
        trace_fd_ = std::exchange(other.trace_fd_, -1);
        held_ = std::exchange(other.held_, false);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

Lock_Wait Named_Lock::wait(std::chrono::milliseconds bound, const std::function<bool()>& give_up)
{
    if (fd_ < 0) return Lock_Wait::Unavailable;
    if (held_) return Lock_Wait::Taken;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            trace("take");
            return Lock_Wait::Taken;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without flock: nothing can be excluded there.
            return Lock_Wait::Unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Lock_Wait::Timed_Out;
        Process_Messages();
        if (give_up && give_up()) return Lock_Wait::Abandoned;
        timespec ts{0, poll_interval_ns};
        ::nanosleep(&ts, nullptr);
    }
}

void Named_Lock::release()
{
    if (fd_ >= 0 && held_) {
        trace("release");
        ::flock(fd_, LOCK_UN);
    }
    held_ = false;
}

void Named_Lock::trace_to(const std::string& path)
{
    if (trace_fd_ >= 0) ::close(trace_fd_);
    // Without blocking on a FIFO, and only into a regular file: a trace is
    // for tests, never a way to write into a device or a pipe someone left.
    trace_fd_ = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    struct stat st {};
    if (trace_fd_ >= 0 && (::fstat(trace_fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(trace_fd_);
        trace_fd_ = -1;
    }
}

void Named_Lock::trace(const char* what)
{
    if (trace_fd_ < 0) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::string line = std::string(what) + " " +
                             std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) + "\n";
    // One write per line, so that a reader never sees half of one.
    (void)!::write(trace_fd_, line.data(), line.size());
}

void Named_Lock::trace_ports(long long first_ns, long long last_ns)
{
    if (trace_fd_ < 0) return;
    const std::string line = "ports " + std::to_string(first_ns) + " " + std::to_string(last_ns) + "\n";
    (void)!::write(trace_fd_, line.data(), line.size());
}

void Named_Lock::close()
{
    if (fd_ < 0) return;
    release();
    ::close(fd_);
    fd_ = -1;
}
