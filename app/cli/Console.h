#pragma once
// The console tool's output: readouts on standard output, one-line messages
// on standard error ("korvex-cli: ..."), and the exit status that says how
// the run went, the output's own errors included.
#include <signal.h>

#include <csignal>
#include <string>
#include <string_view>

namespace cli {

inline constexpr int exit_done = 0;
inline constexpr int exit_no_controller = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_no_port_access = 3;
inline constexpr int exit_bus_locked = 4;
inline constexpr int exit_host_stuck = 5;
inline constexpr int exit_kernel_claimed = 6;
inline constexpr int exit_output_error = 7;
inline constexpr int exit_chip_silent = 8;

inline constexpr const char* program = "korvex-cli";

// --watch: the stop signals are blocked but while `mask` lets them in; a
// write to a full pipe waits under it, and a stop (`*stop` set) ends it.
void Let_Stop_Signals_End_Writes(const sigset_t* mask, const volatile std::sig_atomic_t* stop);
// --quiet: nothing on standard output from now on.
void Set_Quiet(bool quiet);
// One line on standard output.
void Out(std::string_view line);
// One line on standard error, after the program's name.
void Err(std::string_view line);

// Whether what was printed so far reached its reader. A reader that went
// away (`korvex-cli --watch | head -1`) is no error: the tool ends quietly,
// as `yes | head` does. A full disk is one, said once.
bool Output_Ok(bool flush);
// The exit status once the output is flushed and closed.
int Finish_Output(int status);

// The bus helper: refuses in one reply line before any request when it
// cannot serve at all, so that the window can show why.
int Refuse_To_Serve(int status, const std::string& why);

}  // namespace cli
