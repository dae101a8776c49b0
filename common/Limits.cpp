/*
 * Turns a limits file's text into bounds for each reading, lays those over the limits Chip_Limits
 * gives for a readout, and tells when a reading's alarm begins or ends. Limits, readout and alarm
 * state are all indexed by position in packet_fields, so one index means the same reading in each
 * of them. A refused text yields blank limits beside its error, so none of a bad file is applied.
 * Only Alarm_Teller remembers anything from one call to the next.
 */
#include "common/Limits.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/Conversions.h"
#include "common/Display.h"

namespace {

// A limits file is a few lines; anything this large is not one.
constexpr std::size_t max_file_bytes = 65536;

// The whole word has to be a number: for "1,5" from_chars stops at the comma, short of the end,
// and nothing is returned. It does read "inf" and "nan", which the isfinite test turns away.
std::optional<double> parse_number(std::string_view text)
{
    double v = 0;
    // from_chars never reads through the C locale: "1.5" is 1.5 in every language.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The views point into the caller's text and are good only while that text lives. A carriage
// return counts as a blank, so files with CRLF line ends parse alike.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // After trailing blanks there is no word left, and this test keeps an empty one out of the
        // list.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string reading_names()
{
    std::string names;
    for (const auto& f : packet_fields) names += std::string(names.empty() ? "" : ", ") + f.field;
    return names;
}


std::string limit_text(std::size_t f, double v, std::string_view sep)
{
    if (Is_Voltage_Field(f)) return Text_Volt(v, sep) + " V";
    if (Is_Fan_Field(f)) return Format_Fixed(v, 0, 1, sep) + " rpm";
    return Format_Fixed(v, 1, 1, sep) + "\u00B0C";
}

}  // namespace

Limits_File Parse_Limits(std::string_view text, std::string_view file_name)
{
    Limits_File out;
    // Line on which each reading was first named; 0 can mean "not yet" because lines count from 1.
    std::array<int, 17> given_on{};
    int number = 0;
    // Blanks the limits taken from earlier lines before returning, and reads `number` by
    // reference, so the message names the line being parsed.
    auto refuse = [&](const std::string& what) {
        out.limits = {};
        out.error = std::string(file_name) + ":" + std::to_string(number) + ": " + what;
        return out;
    };
    while (!text.empty()) {
        ++number;
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without the npos case, npos + 1 would wrap to 0 and a last line lacking its newline
        // would be parsed forever.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto w = words(line);
        if (w.empty()) continue;
        std::size_t f = 0;
        while (f < packet_fields.size() && w[0] != packet_fields[f].field) ++f;
        if (f == packet_fields.size()) return refuse("no reading is named '" + std::string(w[0]) + "'; the readings are " + reading_names());
        const std::string name(w[0]);
        if (given_on[f] != 0) return refuse(name + " is given a second time (first on line " + std::to_string(given_on[f]) + ")");
        given_on[f] = number;
        if (w.size() == 1) return refuse(name + " has no limit: give min NUMBER, max NUMBER or both");
        User_Limit& u = out.limits[f];
        // Words go in pairs of key and number: "Volt1 min 1.5 max 1.9" has its keys at 1 and 3,
        // its numbers at 2 and 4.
        for (std::size_t i = 1; i < w.size(); i += 2) {
            const std::string key(w[i]);
            if (key != "min" && key != "max") return refuse("'" + key + "' after " + name + " is neither min nor max");
            std::optional<double>& slot = key == "min" ? u.min : u.max;
            if (slot) return refuse(name + "'s " + key + " is given twice");
            if (i + 1 >= w.size()) return refuse(name + "'s " + key + " has no number after it");
            slot = parse_number(w[i + 1]);
            if (!slot) return refuse("'" + std::string(w[i + 1]) + "' is no number (write 1.5, not 1,5): " + name + "'s " + key);
        }
        if (u.min && u.max && *u.min > *u.max) return refuse(name + "'s min is above its max");
    }
    return out;
}

Limits_File Read_Limits_File(const std::string& path, bool must_exist)
{
    Limits_File out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT && !must_exist) return out;
        out.error = "cannot read the limits file " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        return out;
    }
    // One byte more than allowed, so a file of exactly 65536 bytes passes and a longer one shows
    // itself without being read to its end.
    std::string text(max_file_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Reaching the end of a short file sets the eof and fail bits, which is the normal case here;
    // only bad() means the read itself failed.
    if (in.bad()) {
        out.error = "cannot read the limits file " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
        return out;
    }
    if (text.size() > max_file_bytes) {
        out.error = path + ": longer than " + std::to_string(max_file_bytes) + " bytes, which no limits file is";
        return out;
    }
    return Parse_Limits(text, path);
}

Packet_Limits Limits_In_Force(const Sensor_Readout& r, const User_Limits& user)
{
    Packet_Limits out = Chip_Limits(r);
    const Packet_Values values = Packet_Readings(r);
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        const User_Limit& u = user[f];
        if (!u.min && !u.max) continue;
        // A fresh entry, not an edit of the chip's: when the user gives only min, the chip's max
        // is not kept beside it.
        Reading_Limits l;
        l.user = true;
        l.min = u.min;
        l.max = u.max;
        if (const auto& v = values.*packet_fields[f].value) {
            l.known = true;
            // A reading equal to its limit is still within it: with min 3000, 2999 is in alarm and
            // 3000 is not.
            l.alarm = (u.min && *v < *u.min) || (u.max && *v > *u.max);
        } else if (Is_Fan_Field(f) && r.how[f] == Reading::Read) {
            l.known = true;  // read, and no count: it stands still, below any lower limit
            // With min 0, or with max alone, a fan that stands still raises no alarm.
            l.alarm = u.min && *u.min > 0;
        }
        // Else nothing to judge: not read, or a temperature out of the chip's range.
        out[f] = l;
    }
    return out;
}

std::string Limits_Text(std::size_t f, const Reading_Limits& l, std::string_view sep)
{
    std::string out;
    auto add = [&](const char* name, const std::optional<double>& v) {
        if (v) out += std::string(out.empty() ? "" : ", ") + name + " " + limit_text(f, *v, sep);
    };
    add("min", l.min);
    add("max", l.max);
    add("hysteresis", l.hyst);
    return out;
}

std::vector<std::string> Alarm_Teller::update(const Packet_Limits& limits, const Packet_Data& texts, std::string_view sep)
{
    std::vector<std::string> lines;
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        const Reading_Limits& l = limits[f];
        // on_ starts all false, so the first call reports readings already in alarm and says
        // nothing of the others.
        if (!l.known || l.alarm == on_[f]) continue;
        on_[f] = l.alarm;
        std::string line = Field_Label(packet_fields[f]) + (l.alarm ? " is in alarm: " : " is out of alarm: ") + texts.*packet_fields[f].member;
        if (const std::string t = Limits_Text(f, l, sep); !t.empty()) line += " (" + t + (l.user ? ", the limits file's)" : ")");
        lines.push_back(line);
    }
    return lines;
}
