#pragma once
// Time as the bus sees it: the 1 ms sleep of each cycle and the clock that
// bounds the busy waits on one side, the simulated host's time on the wire
// on the other. Tests and soaks install a virtual one, so that both sides
// run on the same virtual time.
#include <chrono>

class Bus_Clock {
public:
    virtual ~Bus_Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::microseconds duration) = 0;
};
// nullptr restores the real clock. Not owned.
void Set_Bus_Clock(Bus_Clock* clock);
// The clock in use: the real one unless a test installed another.
Bus_Clock& Bus_Time();
