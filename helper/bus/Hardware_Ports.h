#pragma once
// Real x86 I/O ports on Linux, reached through ioperm(2) for exactly the
// SMBus host block and nothing else: configuration space is the kernel's
// (its copy in sysfs), so 0xCF8-0xCFF are never touched. Never iopl(2).
#include <cstdint>
#include <memory>
#include <string>

#include "ports/Port_IO.h"

struct Hardware_Ports_Result {
    std::unique_ptr<Port_Backend> backend;  // null when the ports cannot be reached
    std::string error;                      // one line: what failed and what to do
};

// Grants the 8 ports of the host block at `smbus_base` now, while the
// program may still ask for ports; an access to any other port is refused.
// program: the path of the running binary, named in the setcap hint.
Hardware_Ports_Result Open_Hardware_Ports(const std::string& program, std::uint16_t smbus_base);
