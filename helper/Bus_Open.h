#pragma once
// The bus a session runs on, opened once for either front end: the machine's
// source (the host's ports, the kernel's adapter or its hwmon driver, chosen
// from the kernel's view) or a simulated PC's ports, with the trace of every
// access where one is asked for. The front ends say what they were asked;
// which source that means is decided here alone.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helper/Bus_Session.h"
#include "helper/Source_Choice.h"
#include "helper/bus/Kernel_Bus.h"
#include "helper/bus/Named_Lock.h"
#include "ports/Port_IO.h"

struct Bus_Request {
    // A simulated PC's ports in place of the machine's (its owner keeps it):
    // no source is chosen, no privilege kept.
    Port_Backend* simulated = nullptr;
    Bus_Mode mode = Bus_Mode::Auto;
    std::string program;       // named in the ports' setcap hint
    std::string hwmon_device;  // tests: the hwmon driver's device to read, instead of looking for it
    std::string i2c_device;    // tests: the adapter's device node to use, instead of the controller's
    std::optional<std::string> lock_dir;  // given for tests; else the machine's, or none on a simulated PC
    std::string lock_trace;
    std::chrono::milliseconds lock_wait = named_lock::helper_wait;
    // Every port access, one formatted line each; null: none traced.
    std::function<void(std::string_view)> trace;
};

class Opened_Bus {
public:
    // What the choice of source had to say before the run, or "".
    const std::string& note() const { return note_; }
    bool through_hwmon() const { return through_hwmon_; }
    // The session's setup on this bus, made as it was opened: the walk
    // already made, what the kernel holds, the source chosen, the locks
    // asked for, the drop after the PCI stage.
    const Session_Setup& session_setup() const { return setup_; }

private:
    friend std::optional<std::string> Open_Session_Bus(const Bus_Request& request, Opened_Bus& bus);
    std::unique_ptr<Port_Backend> backend_;
    std::unique_ptr<Smbus_Adapter> adapter_;  // the kernel's, where a driver owns the controller
    std::unique_ptr<Tracing_Backend> tracer_;
    std::unique_ptr<Port_Backend_Scope> scope_;
    std::string note_;
    bool through_hwmon_ = false;
    Session_Setup setup_;
};

// Opens what the request asks for and installs it under the port operations
// for the rest of the run; or says in one line why no source can be used.
std::optional<std::string> Open_Session_Bus(const Bus_Request& request, Opened_Bus& bus);
