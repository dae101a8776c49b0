#pragma once
// A kernel SMBus adapter of the test's own: registers per address, the
// chip's banks, and scripted errors (EBUSY, ETIMEDOUT, no device).
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "helper/bus/Kernel_Bus.h"
#include "helper/sensor/winbond.h"

class Fake_Adapter final : public Smbus_Adapter {
public:
    std::map<std::uint8_t, std::array<std::uint8_t, 256>> devices;
    std::set<std::uint8_t> claimed;   // EBUSY at I2C_SLAVE
    std::set<std::uint8_t> timing_out;  // ETIMEDOUT on every transfer
    std::vector<std::pair<std::uint8_t, std::uint8_t>> transfers;  // (slave, command)
    int closes = 0;

    int read_byte_data(std::uint8_t slave, std::uint8_t command) override
    {
        transfers.emplace_back(slave, command);
        if (timing_out.count(slave)) return -ETIMEDOUT;
        const auto it = devices.find(slave);
        if (it == devices.end()) return -ENXIO;
        // The chip's bank select: the banked registers follow 0x4E.
        if (slave == winbond::chip_address && command >= winbond::banked_first && command <= winbond::banked_last)
            return banked[it->second[winbond::reg_bank_select] & 7][command];
        return it->second[command];
    }
    int write_byte_data(std::uint8_t slave, std::uint8_t command, std::uint8_t value) override
    {
        transfers.emplace_back(slave, command);
        if (timing_out.count(slave)) return -ETIMEDOUT;
        const auto it = devices.find(slave);
        if (it == devices.end()) return -ENXIO;
        it->second[command] = value;
        return 0;
    }
    int claim(std::uint8_t slave) override { return claimed.count(slave) ? -EBUSY : 0; }
    void close() override { ++closes; }
    std::array<std::array<std::uint8_t, 256>, 8> banked{};
};

