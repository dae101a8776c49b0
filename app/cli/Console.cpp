#include "app/cli/Console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/Protocol.h"

namespace cli {

namespace {
bool quiet = false;
bool reader_gone = false;
bool output_failed = false;
std::string pending;  // standard output not yet written
const sigset_t* open_mask = nullptr;           // --watch: the mask that lets the stop signals in
const volatile std::sig_atomic_t* stopping = nullptr;  // ...and what their handler sets

void failed_with(int error)
{
    if (error == EPIPE) {
        reader_gone = true;
    } else if (!output_failed) {
        output_failed = true;
        Err(std::string("cannot write the output: ") + std::strerror(error != 0 ? error : EIO));
    }
}

// Writes what is pending. Under --watch a reader that stops reading must not
// keep the tool from its end: it waits for room with the stop signals let
// in, and writes no more than a pipe takes at once without blocking.
void write_pending()
{
    std::size_t done = 0;
    while (done < pending.size() && !reader_gone && !output_failed) {
        if (open_mask) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            const int n = ppoll(&p, 1, nullptr, open_mask);
            if (*stopping) break;  // the rest is dropped: the tool is ending
            if (n < 0 && errno != EINTR) return failed_with(errno);
            if (n <= 0) continue;
        }
        const std::size_t chunk = open_mask ? std::min<std::size_t>(pending.size() - done, PIPE_BUF) : pending.size() - done;
        const ssize_t n = ::write(STDOUT_FILENO, pending.data() + done, chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return failed_with(errno);
        done += static_cast<std::size_t>(n);
    }
    pending.clear();
}
}  // namespace

void Set_Quiet(bool q) { quiet = q; }

void Let_Stop_Signals_End_Writes(const sigset_t* mask, const volatile std::sig_atomic_t* stop)
{
    open_mask = mask;
    stopping = stop;
}

void Out(std::string_view line)
{
    if (quiet) return;
    pending.append(line);
    pending += '\n';
    // On a terminal each line as it comes, as stdio's line buffering had it.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    if (terminal) write_pending();
}

void Err(std::string_view line)
{
    write_pending();  // what came before it on standard output stays before it
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

bool Output_Ok(bool flush)
{
    if (flush) write_pending();
    return !reader_gone && !output_failed;
}

int Finish_Output(int status)
{
    Output_Ok(true);
    if (!reader_gone && !output_failed && ::close(STDOUT_FILENO) != 0 && errno != EINTR) failed_with(errno);
    if (output_failed) return exit_output_error;
    return status;
}

int Refuse_To_Serve(int status, const std::string& why)
{
    proto::Reply r;
    r.reply = "refused";
    r.status = status;
    r.error = why;
    Out(proto::Reply_Line(r));
    Output_Ok(true);
    return status;
}

}  // namespace cli
