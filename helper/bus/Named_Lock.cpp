#include "helper/bus/Named_Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "helper/bus/Process_Messages.h"

namespace {

// Every user's programs must be able to open the lock, whatever their umask;
// flock needs only a descriptor opened for reading, so nobody but the owner
// may write into it (a lock file anyone may fill would fill /run).
constexpr mode_t lock_mode = 0644;
// Root's directory: everyone may open the files in it, nobody else may
// change which files it holds.
constexpr mode_t dir_mode = 0755;

// How often a waiter looks again: flock has no timed wait.
constexpr long poll_interval_ns = 2'000'000;

// Root's, or (a directory given for tests) the running user's own.
bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

}  // namespace

Named_Lock::Named_Lock(std::string_view name, std::string_view dir) : dir_(dir), name_(name)
{
    path_ = dir_ + "/" + name_;
    open_file();
}

void Named_Lock::refuse(Lock_Refusal::Cause cause, const std::string& path, int error, std::uint32_t uid)
{
    refusal_ = Lock_Refusal{cause, path, error, uid, dir_ == named_lock::machine_dir};
}

std::string Named_Lock::error() const { return refusal_ ? Lock_Refused_Line(*refusal_) : std::string(); }

bool Named_Lock::open_file()
{
    refusal_.reset();
    if (name_.empty() || name_.find('/') != std::string::npos || name_ == "." || name_ == "..") {
        refuse(Lock_Refusal::Cause::Bad_Name, name_);
        return false;
    }
    if (!dir_fd_.is_open()) {
        constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int dfd = ::open(dir_.c_str(), dir_flags);
        // A machine fresh from boot without the tmpfiles entry: root makes
        // the machine's directory. A directory given for tests must exist.
        if (dfd < 0 && errno == ENOENT && dir_ == named_lock::machine_dir && ::geteuid() == 0 &&
            ::mkdir(dir_.c_str(), dir_mode) == 0) {
            dfd = ::open(dir_.c_str(), dir_flags);
            if (dfd >= 0) ::fchmod(dfd, dir_mode);  // whatever the umask
        }
        if (dfd < 0) {
            refuse(Lock_Refusal::Cause::Directory_Unopened, dir_, errno);
            return false;
        }
        struct stat st {};
        if (::fstat(dfd, &st) != 0 || !trusted_owner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            ::close(dfd);
            refuse(Lock_Refusal::Cause::Directory_Refused, dir_);
            return false;
        }
        dir_fd_.reset(dfd);
    }
    struct stat dir_st {};
    ::fstat(dir_fd_.get(), &dir_st);
    // Never follow a planted link, never block on a planted FIFO, never
    // truncate or write. A read-only descriptor is all that flock needs.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = ::openat(dir_fd_.get(), name_.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(dir_fd_.get(), name_.c_str(), flags | O_CREAT | O_EXCL, lock_mode);
        if (fd >= 0) created = true;
        else if (errno == EEXIST) fd = ::openat(dir_fd_.get(), name_.c_str(), flags);
    }
    if (fd < 0) {
        refuse(Lock_Refusal::Cause::File_Unopened, path_, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(Lock_Refusal::Cause::Not_A_File, path_);
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != dir_st.st_uid) {
        ::close(fd);
        refuse(Lock_Refusal::Cause::Owner_Refused, path_, 0, st.st_uid);
        return false;
    }
    // Made now, or left writable by an older install: the owner narrows it.
    if (created || (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) ::fchmod(fd, lock_mode);
    fd_.reset(fd);
    return true;
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Named_Lock::Held_Name Named_Lock::names_the_locked_inode() const
{
    // By the whole path: a directory renamed away or removed and made anew
    // holds other files than the descriptor kept, and other programs lock those.
    struct stat dir_held {}, dir_named {};
    if (::fstat(dir_fd_.get(), &dir_held) != 0 || ::lstat(dir_.c_str(), &dir_named) != 0 || !same_inode(dir_held, dir_named))
        return Held_Name::Directory_Changed;
    struct stat held {}, named {};
    if (::fstat(fd_.get(), &held) != 0 || ::fstatat(dir_fd_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_inode(held, named))
        return Held_Name::File_Changed;
    return Held_Name::Same;
}

// The lock is let go before its descriptors close.
Named_Lock::~Named_Lock() { close(); }

Named_Lock& Named_Lock::operator=(Named_Lock&& other) noexcept
{
    if (this != &other) {
        close();
        dir_fd_ = std::move(other.dir_fd_);
        fd_ = std::move(other.fd_);
        trace_fd_ = std::move(other.trace_fd_);
        held_ = std::exchange(other.held_, false);
        dir_ = std::move(other.dir_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        refusal_ = std::move(other.refusal_);
    }
    return *this;
}

Lock_Wait Named_Lock::wait(std::chrono::milliseconds bound, const std::function<bool()>& give_up)
{
    // A lock that could not be opened before may be there now (made by the
    // tmpfiles entry, or by root since).
    if (!fd_.is_open() && !open_file()) return Lock_Wait::Unavailable;
    if (held_) return Lock_Wait::Taken;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            const Held_Name name = names_the_locked_inode();
            if (name == Held_Name::Same) {
                held_ = true;
                trace("take");
                return Lock_Wait::Taken;
            }
            // The file, or the directory, was removed or replaced since we
            // opened it: others lock what the name names now, and so must we.
            ::flock(fd_.get(), LOCK_UN);
            fd_.reset();
            if (name == Held_Name::Directory_Changed) {
                dir_fd_.reset();
            }
            if (!open_file()) return Lock_Wait::Unavailable;
            if (std::chrono::steady_clock::now() >= deadline) return Lock_Wait::Timed_Out;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without flock: nothing could be excluded there.
            refuse(Lock_Refusal::Cause::Unlockable, path_, errno);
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
    if (fd_.is_open() && held_) {
        trace("release");
        ::flock(fd_.get(), LOCK_UN);
    }
    held_ = false;
}

void Named_Lock::trace_to(const std::string& path)
{
    // Without blocking on a FIFO, and only into a regular file: a trace is
    // for tests, never a way to write into a device or a pipe someone left.
    trace_fd_.reset(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
    struct stat st {};
    if (trace_fd_.is_open() && (::fstat(trace_fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) trace_fd_.reset();
}

void Named_Lock::trace(const char* what)
{
    if (!trace_fd_.is_open()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::string line = std::string(what) + " " +
                             std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) + "\n";
    // One write per line, so that a reader never sees half of one.
    (void)!::write(trace_fd_.get(), line.data(), line.size());
}

void Named_Lock::trace_ports(long long first_ns, long long last_ns)
{
    if (!trace_fd_.is_open()) return;
    const std::string line = "ports " + std::to_string(first_ns) + " " + std::to_string(last_ns) + "\n";
    (void)!::write(trace_fd_.get(), line.data(), line.size());
}

void Named_Lock::close()
{
    dir_fd_.reset();
    if (!fd_.is_open()) return;
    release();
    fd_.reset();
}
