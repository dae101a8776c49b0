// The log on "Debug": each line once, and once more when what it said is
// over, so that a fault that lasts does not fill it.
#include <QPlainTextEdit>

#include "ui/Monitor.h"

void TForm1::Log(std::string_view line) { DebugPrint->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))); }


// What the helper's sequence met, told from its kind and values with the
// console tool's own words; said once, and once more when it is over. The
// devices' faults are said after a readout (as the console tool says them).
void TForm1::bus_faults(const proto::Bus_Outcome& b, bool readout)
{
    proto::Bus_Outcome told = b;
    if (!readout) {
        // The chip stage tells nothing new of the devices: as last said.
        told.no_answer = devices_said_.no_answer;
        told.bus_fault = devices_said_.bus_fault;
    } else if (Ran(b)) {
        devices_said_ = b;
    }
    for (const std::string& line : faults_.update(told)) Log(Sentence(line));
}
