// The log on "Debug": each line once, and once more when what it said is
// over, so that a fault that lasts does not fill it.
#include <QPlainTextEdit>

#include "ui/Monitor.h"

void TForm1::Log(std::string_view line) { DebugPrint->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))); }


void TForm1::bus_faults(const proto::Bus_Outcome& b)
{
    if (b.stopped) return;
    // The helper does not use the bus without its lock: said once, and once
    // more when the lock can be had again.
    if (b.lock_refused != lock_refused_) {
        Log(b.lock_refused.empty() ? std::string("The SMBus lock can be had again")
                                   : "The SMBus lock cannot be had, so the bus is not used: " + b.lock_refused +
                                         "; the values keep their last reading");
        lock_refused_ = b.lock_refused;
    }
    if (!b.lock_refused.empty()) return;
    // A kernel driver took the controller: the helper leaves its ports for good.
    if (!b.driver_bound.empty()) {
        if (b.driver_bound != driver_bound_) Log(b.driver_bound);
        driver_bound_ = b.driver_bound;
        return;
    }
    if (const std::string line = lock_held_.update(b.lock_held); !line.empty()) Log(line);
    if (b.lock_held) return;
    if (const std::string line = host_stuck_.update(b.host_stuck); !line.empty()) Log(line);
    if (!b.port_fault.empty()) Log(b.port_fault);
}

