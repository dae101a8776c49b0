// korvex-cli: the monitor's start-up sequence as text, for a console, a
// script or a machine without a display; and, with --serve, the window's
// bus helper. Parse, check, open, act, print: each in a file of app/cli/.
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "app/cli/Bus_Run.h"
#include "app/cli/Console.h"
#include "app/cli/Open_Bus.h"
#include "app/cli/Options.h"
#include "helper/Serve.h"

using namespace cli;

int main(int argc, char** argv)
{
    Options o;
    if (const auto r = Parse_Options(argc, argv, o)) {
        if (!r->line.empty()) Err(r->line);
        return r->status;
    }
    // A secure run is one with privilege its real user does not have (the
    // package's file capability or group); root's own run is not one of
    // them: root has all of it already.
    const bool secure_run = getauxval(AT_SECURE) != 0 && getuid() != 0;
    if (const auto r = Check_Options(o, secure_run)) {
        if (r->as_reply) return Refuse_To_Serve(r->status, r->line);
        Err(r->line);
        return r->status;
    }
    // A process that may reach the real ports is never traceable, not even by
    // its own user's other programs once its capability is gone: whoever
    // could attach to it would hold its port grant.
    if (!o.simulate) prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
    Set_Quiet(o.quiet);
    Ask_For_Precise_Sleeps();
    // A closed pipe is an error to see at the write, not a signal that kills
    // the program in the middle of a sequence.
    std::signal(SIGPIPE, SIG_IGN);
    if (o.serve) Serve_Take_Stop_Signals();

    Open_Bus bus;
    if (const auto r = Open_The_Bus(o, argv[0], bus)) {
        if (o.serve) return Refuse_To_Serve(r->status, r->line);
        Err(r->line);
        return r->status;
    }

    if (o.serve) {
        Serve_Setup setup;
        static_cast<Session_Setup&>(setup) = bus.opened.session_setup();
        setup.warn = Err;
        return Serve(STDIN_FILENO, STDOUT_FILENO, setup);
    }
    Bus_Run run(o, bus);
    return run.Run();
}
