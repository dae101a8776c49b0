#include "common/Metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/Display.h"
#include "common/Faults.h"
#include "common/MyUtils.h"

// A lock another program kept past the bound and a lock that could not be
// had at all are different faults to mend: counted apart.
const std::vector<std::string> metric_fault_kinds = Counted_Fault_Names();

namespace {

// A sample value as Prometheus reads it: the shortest text that gives the
// double back, never through a locale.
std::string number(double v)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::string("NaN");
}

// Label values escape the backslash, the double quote and the line feed.
void append_label_value(std::string& out, std::string_view v)
{
    for (const char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
};

// The text is appended to in place, piece by piece: written at every
// readout by the service, it is most of what the service does beside the
// readout itself.
class Exposition {
public:
    Exposition() { text_.reserve(8192); }
    void family(const Family& f)
    {
        for (const char* part : {"# HELP ", f.name, " ", f.help, "\n# TYPE ", f.name, " ", f.type, "\n"}) text_ += part;
        name_ = f.name;
    }
    void sample(std::initializer_list<std::pair<const char*, std::string_view>> labels, std::string_view value)
    {
        text_ += name_;
        if (labels.size() != 0) {
            char separator = '{';
            for (const auto& [label, v] : labels) {
                text_ += separator;
                text_ += label;
                text_ += "=\"";
                append_label_value(text_, v);
                text_ += '"';
                separator = ',';
            }
            text_ += '}';
        }
        text_ += ' ';
        text_ += value;
        text_ += '\n';
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    std::string_view name_;
};

bool answered(const Metrics_Input& in, std::uint8_t address)
{
    return std::find(in.no_answer.begin(), in.no_answer.end(), address) == in.no_answer.end();
}

}  // namespace

std::string Metrics_Text(const Metrics_Input& in)
{
    Exposition e;
    const Family families[] = {
        {"korvex_temperature_celsius", "gauge", "Temperature of the monitor chip's sensors and its two outputs."},
        {"korvex_voltage_volts", "gauge", "Voltage inputs of the monitor chip."},
        {"korvex_fan_rpm", "gauge", "Fan speed in revolutions per minute."},
    };
    const char* prefixes[] = {"Temp", "Volt", "Fan"};
    auto of_kind = [&](std::size_t k, std::string_view n) {
        return k == 1 ? n.starts_with("Volt") || n == "VBat" || n == "V5SB" : n.starts_with(prefixes[k]);
    };
    for (std::size_t k = 0; k < 3; ++k) {
        e.family(families[k]);
        if (!in.read) continue;
        for (const auto& f : packet_fields) {
            if (!of_kind(k, f.field)) continue;
            const auto& value = in.values.*f.value;
            // A reading that cannot be had is a missing sample, never a 0.
            if (!value || !answered(in, Packet_Field_Device(f))) continue;
            e.sample({{"sensor", f.field}, {"label", Field_Label(f)}}, number(*value));
        }
    }
    // The limits in force and the alarms, named as node_exporter's hwmon
    // collector names its own (the limit before the unit, the alarm 0 or 1),
    // each with its reading's labels; none where the limits were not judged.
    struct Limit_Family {
        Family family;
        std::size_t kind;
        std::optional<double> Reading_Limits::*limit;  // null: the alarm
    };
    const Limit_Family limit_families[] = {
        {{"korvex_temperature_max_celsius", "gauge", "Over-temperature limit of each sensor: the chip's, or the limits file's."}, 0, &Reading_Limits::max},
        {{"korvex_temperature_max_hyst_celsius", "gauge", "Temperature below which the chip ends an over-temperature alarm."}, 0, &Reading_Limits::hyst},
        {{"korvex_temperature_alarm", "gauge", "1 while the sensor is in alarm, else 0."}, 0, nullptr},
        {{"korvex_voltage_min_volts", "gauge", "Lower limit of each voltage input: the chip's, or the limits file's."}, 1, &Reading_Limits::min},
        {{"korvex_voltage_max_volts", "gauge", "Upper limit of each voltage input: the chip's, or the limits file's."}, 1, &Reading_Limits::max},
        {{"korvex_voltage_alarm", "gauge", "1 while the input is in alarm, else 0."}, 1, nullptr},
        {{"korvex_fan_min_rpm", "gauge", "Lowest speed each fan may run at: the chip's limit, or the limits file's."}, 2, &Reading_Limits::min},
        {{"korvex_fan_alarm", "gauge", "1 while the fan is in alarm (too slow, or standing still), else 0."}, 2, nullptr},
    };
    for (const Limit_Family& lf : limit_families) {
        e.family(lf.family);
        if (!in.read) continue;
        for (std::size_t i = 0; i < packet_fields.size(); ++i) {
            const Packet_Field& f = packet_fields[i];
            const Reading_Limits& l = in.limits[i];
            if (!of_kind(lf.kind, f.field) || !l.known || !answered(in, Packet_Field_Device(f))) continue;
            if (!lf.limit) e.sample({{"sensor", f.field}, {"label", Field_Label(f)}}, l.alarm ? "1" : "0");
            else if (const auto& v = l.*lf.limit) e.sample({{"sensor", f.field}, {"label", Field_Label(f)}}, number(*v));
        }
    }
    e.family({"korvex_readout_success", "gauge",
              "1 when the last readout ran, the host answered every cycle and the monitor chip answered, else 0."});
    // A chip that does not answer (or that a kernel driver holds) gives no
    // value at all: that is a failed readout, not a machine whose fans stand still.
    e.sample({}, in.read && !in.host_stuck && answered(in, winbond::chip_address) ? "1" : "0");
    e.family({"korvex_readout_duration_seconds", "gauge", "How long the last readout took, its wait for the SMBus lock included."});
    e.sample({}, number(in.duration_seconds));
    e.family({"korvex_readout_timestamp_seconds", "gauge", "When the last readout ended, in seconds since the Unix epoch."});
    e.sample({}, number(in.timestamp_seconds));
    e.family({"korvex_faults_total", "counter", "Readouts that met each kind of fault since the program started."});
    for (const auto& kind : metric_fault_kinds) {
        const auto it = in.faults_total.find(kind);
        e.sample({{"fault", kind}}, std::to_string(it == in.faults_total.end() ? 0 : it->second));
    }
    e.family({"korvex_controller_info", "gauge", "The SMBus host controller found on the PCI bus."});
    e.sample({{"device", in.pci.DeviceName},
              {"vendor_id", "0x" + Hex_Str(in.pci.VendorID, 4)},
              {"device_id", "0x" + Hex_Str(in.pci.DeviceID, 4)},
              {"smbus", "0x" + Hex_Str(in.pci.SMBusAddress, 4)}},
             "1");
    e.family({"korvex_chip_info", "gauge", "The hardware-monitor chip at SMBus address 0x2D."});
    e.sample({{"vendor", in.chip.VendorName},
              {"chip", in.chip.ChipName},
              {"vendor_id", "0x" + Hex_Unpadded(in.chip.VendorID)},
              {"chip_id", "0x" + Hex_Unpadded(in.chip.ChipID)},
              {"known", Chip_Known(in.chip) ? "true" : "false"}},
             "1");
    return e.take();
}

std::string Check_Textfile_Name(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() <= 5 || !name.ends_with(".prom"))
        return "--textfile: '" + path + "' must name a file ending in .prom, as node_exporter's textfile collector reads only those";
    return {};
}

std::string Check_Textfile_Path(const std::string& path)
{
    if (std::string why = Check_Textfile_Name(path); !why.empty()) return why;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "--textfile: the directory " + dir + " does not exist; create it, or name one that does";
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "--textfile: the directory " + dir + " is not writable for this user: " + std::strerror(errno);
    // The atomic rename would put a regular file in the link's place, cut
    // it from what it leads to (the package's link to the service's file),
    // and a link is never followed either: root would write wherever
    // whoever owns the link's directory points it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return "--textfile: " + path + " is a symbolic link (to " + target +
               "), refused: name the file itself; the service writes /var/lib/korvex/korvex.prom";
    }
    return {};
}

std::string Write_Textfile(const std::string& path, const std::string& text)
{
    // Not ending in .prom: the collector never reads a half-written file.
    std::string tmp = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return "cannot write the textfile " + path + ": " + std::strerror(errno);
    std::string failed;
    std::size_t done = 0;
    while (done < text.size() && failed.empty()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed = std::strerror(errno);
        else done += static_cast<std::size_t>(n);
    }
    // 0644 whatever the umask: node_exporter runs as a user of its own.
    if (failed.empty() && ::fchmod(fd, 0644) != 0) failed = std::strerror(errno);
    // Not synced: a reader only ever sees the old file or the whole new one
    // (the rename does that), as node_exporter's collector asks. A crash may
    // leave an older or an empty file, which the next readout, 2 s after
    // the service starts again, replaces; its timestamp shows its age to the
    // alert rules meanwhile. A sync every 2 s would cost the disk's flush at
    // each readout, the largest part of the service's time on an old PC.
    if (::close(fd) != 0 && failed.empty()) failed = std::strerror(errno);
    if (failed.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) failed = std::strerror(errno);
    if (!failed.empty()) {
        ::unlink(tmp.c_str());
        return "cannot write the textfile " + path + ": " + failed;
    }
    return {};
}
