/*
 * Runs a bus helper as a child process and exchanges framed lines with it over two pipes, one
 * request under way at a time. Process_Launcher makes the function that spawns the helper; launch
 * calls it and watches the reply pipe, and send writes a request and notes its id in pending_.
 * Replies come back either through the event loop, as signals from readable, or through
 * wait_for_reply, which blocks; both use read_some and next_reply and so share lines_ and
 * pending_. All ways of ending go through drop_channel, which closes the pipes and reaps the
 * child.
 */
#include "ui/Bus_Client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/Fd.h"

extern char** environ;

namespace {

void close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Nothing is spawned here: the returned function owns copies of the program and arguments and
// starts a new helper on each call. On failure it fills why and returns a channel whose
// descriptors launch tests for being negative.
Helper_Launcher Process_Launcher(std::string program, std::vector<std::string> args)
{
    return [program = std::move(program), args = std::move(args)](std::string& why) {
        Helper_Channel ch;
        int request_ends[2], reply_ends[2];
        // O_CLOEXEC keeps the window's pipe ends out of the child. If the helper inherited the
        // write end of its own input, it would never see that input end.
        if (pipe2(request_ends, O_CLOEXEC) != 0) {
            why = std::string("cannot make a pipe to the bus helper: ") + std::strerror(errno);
            return ch;
        }
        Fd requests[2]{Fd(request_ends[0]), Fd(request_ends[1])};
        if (pipe2(reply_ends, O_CLOEXEC) != 0) {
            why = std::string("cannot make a pipe to the bus helper: ") + std::strerror(errno);
            return ch;
        }
        Fd replies[2]{Fd(reply_ends[0]), Fd(reply_ends[1])};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // dup2 clears close-on-exec on the copy, so the helper keeps just the copies at its
        // standard input and output.
        posix_spawn_file_actions_adddup2(&fa, requests[0].get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, replies[1].get(), STDOUT_FILENO);
        // The helper starts with no signal blocked and the default actions,
        // whatever the window ignores (SIGPIPE).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all_default;
        sigemptyset(&none);
        sigemptyset(&all_default);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&all_default, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all_default);
        // Without these flags posix_spawn ignores the mask and the default set above. Ignored
        // signals would otherwise stay ignored across exec.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns the error number instead of setting errno.
        if (failed != 0) {
            why = "cannot start the bus helper " + program + ": " + std::strerror(failed);
            return ch;
        }
        // The helper's ends close with their owners here; the window keeps its own.
        ch.to_helper = requests[1].release();
        ch.from_helper = replies[0].release();
        // Reaps the child, polling every 5 ms until the bound has passed and then killing it. A
        // bound of 0 still checks once, so a helper that has already exited is merely reaped.
        ch.finish = [pid](std::chrono::milliseconds bound) {
            const auto deadline = std::chrono::steady_clock::now() + bound;
            int status = 0;
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        return ch;
    };
}

Bus_Client::Bus_Client(Helper_Launcher launch, QObject* parent) : QObject(parent), launch_(std::move(launch)) {}

Bus_Client::~Bus_Client() { drop_channel(std::chrono::milliseconds(0)); }

bool Bus_Client::launch(std::string& why)
{
    if (running()) return true;
    if (!launch_) {
        why = "no bus helper to start";
        return false;
    }
    channel_ = launch_(why);
    if (channel_.to_helper < 0 || channel_.from_helper < 0) {
        channel_ = {};
        return false;
    }
    // A read with nothing waiting must return EAGAIN, not block: wait_for_reply may already have
    // taken the data that the notifier reports.
    fcntl(channel_.from_helper, F_SETFL, fcntl(channel_.from_helper, F_GETFL) | O_NONBLOCK);
    // Left-over text or a pending id from an earlier helper must not mix with the new one's
    // replies.
    lines_.clear();
    pending_.reset();
    notifier_ = new QSocketNotifier(channel_.from_helper, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Bus_Client::readable);
    return true;
}

std::optional<std::int64_t> Bus_Client::send(proto::Request_Kind kind)
{
    if (!running()) return std::nullopt;
    proto::Request r;
    r.kind = kind;
    r.id = next_id_++;
    const std::string line = Line_Framing::Frame(proto::Request_Line(r));
    std::size_t done = 0;
    while (done < line.size()) {
        // A pipe may take just part of the line, so the loop goes on from done.
        const ssize_t n = ::write(channel_.to_helper, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // the helper is gone; its end of input says so
        done += static_cast<std::size_t>(n);
    }
    // Stop leaves pending_ alone, as nobody waits for its answer. Any other request replaces it:
    // after ids 4 and 5 are sent, a reply to 4 is skipped and 5 is delivered.
    if (kind != proto::Request_Kind::Stop) pending_ = r.id;
    return r.id;
}

Bus_Client::Read Bus_Client::read_some()
{
    char chunk[8192];
    const ssize_t n = ::read(channel_.from_helper, chunk, sizeof chunk);
    if (n > 0) {
        lines_.append(chunk, static_cast<std::size_t>(n));
        return Read::Some;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::None;
    return Read::End;
}

// Works on text already buffered and never reads. Oversized, unparsable and unmatched lines are
// dropped, and a delivered reply clears pending_, so a repeat of it is dropped too.
std::optional<proto::Reply> Bus_Client::next_reply()
{
    while (const auto line = lines_.next()) {
        if (line->oversized) continue;
        auto reply = proto::Parse_Reply(line->text);
        if (!reply) continue;
        // A refusal comes before any request; everything else answers the one under way.
        if (reply->reply == "refused" || (pending_ && reply->id == pending_)) {
            pending_.reset();
            return reply;
        }
    }
    return std::nullopt;
}

void Bus_Client::readable()
{
    const Read r = read_some();
    // Replies that arrived with the end of input go out before ended does.
    while (auto reply = next_reply())
        emit replied(*reply);
    // A slot on replied may already have dropped the channel, hence the second test.
    if (r == Read::End && running()) {
        drop_channel(std::chrono::milliseconds(1000));
        emit ended();
    }
}

// Blocks without the event loop and emits no signals; the result says how the wait ended. A
// negative interrupt_fd means that nothing can interrupt it.
Bus_Client::Wait Bus_Client::wait_for_reply(std::chrono::milliseconds bound, int interrupt_fd, proto::Reply& reply)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // A reply may already be buffered from an earlier read, in which case poll would wait for
        // data that need not come.
        if (auto got = next_reply()) {
            reply = *got;
            return Wait::Reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast cuts to whole milliseconds, so 0.6 ms left counts as timed out.
        if (left.count() <= 0) return Wait::Timed_Out;
        pollfd fds[2] = {{channel_.from_helper, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
        const int n = ::poll(fds, interrupt_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return Wait::Ended;
        // The interrupt wins over a reply that becomes readable in the same poll. That data stays
        // in the pipe for a later read.
        if (interrupt_fd >= 0 && (fds[1].revents & POLLIN)) return Wait::Interrupted;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (read_some() == Read::End) {
                if (auto got = next_reply()) {
                    reply = *got;
                    drop_channel(std::chrono::milliseconds(1000));
                    return Wait::Reply;
                }
                drop_channel(std::chrono::milliseconds(1000));
                return Wait::Ended;
            }
        }
    }
}

void Bus_Client::stop(std::chrono::milliseconds bound)
{
    if (!running()) return;
    send(proto::Request_Kind::Stop);
    drop_channel(bound);
}

void Bus_Client::kill() { drop_channel(std::chrono::milliseconds(0)); }

void Bus_Client::drop_channel(std::chrono::milliseconds bound)
{
    if (channel_.to_helper < 0 && channel_.from_helper < 0) return;
    // The notifier goes first, since it must not watch a closed descriptor whose number may be
    // reused.
    delete notifier_;
    notifier_ = nullptr;
    // Closing its input tells the helper to leave the bus in order and end.
    close_fd(channel_.to_helper);
    close_fd(channel_.from_helper);
    // Runs after the pipes are closed, because the helper needs the end of its input to leave
    // within the bound.
    if (channel_.finish) channel_.finish(bound);
    // Clearing finish as well keeps a later call from waiting on or killing a pid that has been
    // reaped.
    channel_ = {};
    pending_.reset();
}
