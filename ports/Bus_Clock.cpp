/*
 * Holds one process-wide clock pointer, which starts at the monotonic real clock and through which
 * Bus_Time hands callers whichever clock was set last.
 */
#include "ports/Bus_Clock.h"

#include <cerrno>
#include <ctime>

namespace {

class Real_Clock final : public Bus_Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::microseconds duration) override
    {
        timespec ts{};
        // tv_nsec must stay below one second: 1500000 us splits into 1 s and 500000000 ns.
        ts.tv_sec = static_cast<time_t>(duration.count() / 1000000);
        ts.tv_nsec = static_cast<long>(duration.count() % 1000000) * 1000;
        // A signal (Ctrl-C in --watch) cuts a sleep short; sleep the rest.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    }
};

Real_Clock real_clock;
Bus_Clock* clock_in_use = &real_clock;

}  // namespace

void Set_Bus_Clock(Bus_Clock* clock) { clock_in_use = clock ? clock : &real_clock; }
Bus_Clock& Bus_Time() { return *clock_in_use; }
