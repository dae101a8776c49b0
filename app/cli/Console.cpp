#include "app/cli/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Protocol.h"

namespace cli {

namespace {
bool quiet = false;
bool reader_gone = false;
bool output_failed = false;
}  // namespace

void Set_Quiet(bool q) { quiet = q; }

void Out(std::string_view line)
{
    if (quiet) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Err(std::string_view line)
{
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

bool Output_Ok(bool flush)
{
    if (reader_gone || output_failed) return false;
    errno = 0;
    if ((flush && std::fflush(stdout) != 0) || std::ferror(stdout)) {
        if (errno == EPIPE) {
            reader_gone = true;
        } else if (!output_failed) {
            output_failed = true;
            Err(std::string("cannot write the output: ") + std::strerror(errno != 0 ? errno : EIO));
        }
        return false;
    }
    return true;
}

int Finish_Output(int status)
{
    Output_Ok(true);
    if (!reader_gone && !output_failed && std::fclose(stdout) != 0) {
        if (errno == EPIPE) reader_gone = true;
        else output_failed = true, Err(std::string("cannot write the output: ") + std::strerror(errno));
    }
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
    std::fflush(stdout);
    return status;
}

}  // namespace cli
