#pragma once
// The bus helper's loop (korvex-cli --serve): one request per line in, one
// reply per line out, every bus sequence run here and nowhere else.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/Bus_Session.h"

// The session's setup, and where the helper's own warnings go.
struct Serve_Setup : Session_Setup {
    std::function<void(std::string_view)> warn;  // one line on stderr
};

// Blocks SIGTERM, SIGHUP and SIGINT for the process and has them end the
// serve loop instead: they are let through only while it waits for input or
// looks at it between two bus cycles, so a sequence always ends in order.
void Serve_Take_Stop_Signals();

// Runs the PCI stage and `after_pci_stage` at once, then opens the locks and
// serves requests from `in_fd` until a stop request, the end of input or a
// stop signal. A stop in the middle of a sequence ends it at the next cycle
// boundary with the chip back in bank 0 and the lock released. Returns the
// exit status (0).
int Serve(int in_fd, int out_fd, const Serve_Setup& setup);
