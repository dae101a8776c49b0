#pragma once
// Real x86 I/O ports on Linux, reached through ioperm(2) for exactly the
// ports used: the PCI configuration ports at start, and an 8-port window
// (the SMBus host block) the first time a port in it is used. Never iopl(2).
#include <memory>
#include <string>

#include "helper/bus/Port_IO.h"

struct Hardware_Ports_Result {
    std::unique_ptr<Port_Backend> backend;  // null when the ports cannot be reached
    std::string error;                      // one line: what failed and what to do
};

// program: the path of the running binary, named in the setcap hint.
Hardware_Ports_Result Open_Hardware_Ports(const std::string& program);
