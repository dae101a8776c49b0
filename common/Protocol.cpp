/*
 * Turns requests, replies and the records inside them into single lines of JSON and back.
 * Request_Line and Parse_Request are the two ends of a request, Reply_Line and Parse_Reply those
 * of a reply; a bad request yields an error text, a bad reply yields nothing. The reading helpers
 * in the unnamed namespace report trouble by throwing Bad_Reply, which Parse_Reply catches, so
 * they have to be called from inside its try block. Nothing is kept between calls. Each record's
 * writer and reader agree only through member names, array order and the shared field and reading
 * tables, so both must change together.
 */
#include "common/Protocol.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/Conversions.h"
#include "common/Display.h"
#include "common/MyUtils.h"

namespace proto {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Ids are JSON integers a double holds exactly, as any JSON reader keeps them.
constexpr std::int64_t max_id = (std::int64_t{1} << 53) - 1;

// A missing id and one that is no integer, such as "7" in quotes or 1.5, both come back as
// nothing. Parse_Request and Parse_Reply therefore ask contains("id") as well, to let the first
// pass and turn the second down.
std::optional<std::int64_t> read_id(const json& j)
{
    const auto it = j.find("id");
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(max_id)) return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= -max_id && v <= max_id) return v;
    }
    return std::nullopt;
}

const char* kind_name(Request_Kind k)
{
    switch (k) {
    case Request_Kind::Start: return "start";
    case Request_Kind::Chip: return "chip";
    case Request_Kind::Readout: return "readout";
    case Request_Kind::Stop: return "stop";
    }
    // Reached only by a value outside the four enumerators; the return keeps the function from
    // running off its end.
    return "stop";
}

// Reading a reply: every member is checked for its type and range, so a
// reply from a confused or hostile peer is dropped, never half-taken.
struct Bad_Reply {};

// find() gives end() on a value that is no object too, so a number or text where an object belongs
// ends in Bad_Reply just as a missing member does.
const json& member(const json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end()) throw Bad_Reply{};
    return *it;
}

// The parser stores only whole numbers without a sign as unsigned, so -1 and 1.0 are both refused.
// `max` is inclusive, and it is what makes the callers' casts to smaller types lossless.
std::uint64_t unsigned_member(const json& j, const char* key, std::uint64_t max)
{
    const json& v = member(j, key);
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) throw Bad_Reply{};
    return v.get<std::uint64_t>();
}

std::string string_member(const json& j, const char* key)
{
    const json& v = member(j, key);
    if (!v.is_string()) throw Bad_Reply{};
    return v.get<std::string>();
}

bool bool_member(const json& j, const char* key)
{
    const json& v = member(j, key);
    if (!v.is_boolean()) throw Bad_Reply{};
    return v.get<bool>();
}

// An i2c-N, or -1: not known.
int adapter_member(const json& j, const char* key)
{
    const json& v = member(j, key);
    if (!v.is_number_integer() || v.get<std::int64_t>() < -1 || v.get<std::int64_t>() > 0xFFFFF) throw Bad_Reply{};
    return static_cast<int>(v.get<std::int64_t>());
}

// "0x48": a 7-bit address.
std::uint8_t address_of(const json& a)
{
    if (!a.is_string()) throw Bad_Reply{};
    const std::string& t = a.get_ref<const std::string&>();
    unsigned v = 0;
    // The min() keeps the start inside a text shorter than two characters; the prefix and length
    // are judged only on the next line. "0x48" gives v = 72 with p at the end, "0x4g" leaves p on
    // the g, and "0x80" parses but is above 0x7F.
    const auto [p, ec] = std::from_chars(t.data() + std::min<std::size_t>(2, t.size()), t.data() + t.size(), v, 16);
    if (!t.starts_with("0x") || t.size() != 4 || ec != std::errc{} || p != t.data() + t.size() || v > 0x7F) throw Bad_Reply{};
    return static_cast<std::uint8_t>(v);
}

// Built in the plain json type, which sorts its members, so they stand as cause, errno,
// machine_dir, path, uid even inside an ordered reply. read_refusal looks them up by name and does
// not depend on that.
json refusal_json(const Lock_Refusal& l)
{
    return {{"cause", Lock_Cause_Name(l.cause)}, {"path", l.path}, {"errno", l.error}, {"uid", l.uid}, {"machine_dir", l.machine_dir}};
}

// All five members are required, and a cause that Lock_Cause_Of does not know drops the whole
// reply, because a refusal without its cause could not be put into words.
Lock_Refusal read_refusal(const json& j)
{
    const auto cause = Lock_Cause_Of(string_member(j, "cause"));
    if (!cause) throw Bad_Reply{};
    return Lock_Refusal{*cause, string_member(j, "path"), static_cast<int>(unsigned_member(j, "errno", 4095)),
                        static_cast<std::uint32_t>(unsigned_member(j, "uid", 0xFFFFFFFF)), bool_member(j, "machine_dir")};
}

// Reads one element of "notes". Only "kind" is always required; the rest comes in groups that
// Reply_Line writes when they apply, and a group left out keeps what Source_Note::Of set.
Source_Note read_note(const json& j)
{
    if (!j.is_object()) throw Bad_Reply{};
    const auto kind = Note_Kind_Of(string_member(j, "kind"));
    if (!kind) throw Bad_Reply{};
    Source_Note n = Source_Note::Of(*kind);
    // The pairs hold pointers into `n`, so the assignment in the loop fills the note itself.
    for (auto [key, text] : {std::pair{"driver", &n.driver}, std::pair{"name", &n.name}, std::pair{"dir", &n.dir}})
        if (j.contains(key)) *text = string_member(j, key);
    // "vendor" announces the pair: once it is there, "chip" must be too, or the reply is dropped.
    if (j.contains("vendor")) {
        n.vendor = static_cast<std::uint16_t>(unsigned_member(j, "vendor", 0xFFFF));
        n.chip = static_cast<std::uint8_t>(unsigned_member(j, "chip", 0xFF));
    }
    // Likewise "fan" brings "rpm" and "divisor" with it. A fan of 0 passes the range check, though
    // Reply_Line leaves the group out for it.
    if (j.contains("fan")) {
        n.fan = static_cast<int>(unsigned_member(j, "fan", 3));
        n.rpm = static_cast<long>(unsigned_member(j, "rpm", 10000000));
        n.divisor = static_cast<long>(unsigned_member(j, "divisor", 128));
    }
    return n;
}

// A bare cast that checks nothing: 0x1FF narrowed to a byte would silently become 0xFF. Each call
// must wrap an unsigned_member whose maximum fits T.
template <class T>
T narrow(std::uint64_t v)
{
    return static_cast<T>(v);
}

// Every member is required, unlike in a note. The bounds on Device and Func are the PCI ones, 5
// bits and 3 bits, tighter than the bytes they are stored in.
PCI_Info read_pci(const json& j)
{
    if (!j.is_object()) throw Bad_Reply{};
    PCI_Info p;
    p.VendorID = narrow<std::uint16_t>(unsigned_member(j, "VendorID", 0xFFFF));
    p.VendorName = string_member(j, "VendorName");
    p.DeviceID = narrow<std::uint16_t>(unsigned_member(j, "DeviceID", 0xFFFF));
    p.DeviceName = string_member(j, "DeviceName");
    p.Revision = narrow<std::uint8_t>(unsigned_member(j, "Revision", 0xFF));
    p.Bus = narrow<std::uint8_t>(unsigned_member(j, "Bus", 0xFF));
    p.Device = narrow<std::uint8_t>(unsigned_member(j, "Device", 0x1F));
    p.Func = narrow<std::uint8_t>(unsigned_member(j, "Func", 7));
    p.SMBusAddress = narrow<std::uint16_t>(unsigned_member(j, "SMBusAddress", 0xFFFF));
    return p;
}

Chip_Info read_chip(const json& j)
{
    if (!j.is_object()) throw Bad_Reply{};
    Chip_Info c;
    c.VendorID = narrow<std::uint16_t>(unsigned_member(j, "VendorID", 0xFFFF));
    c.VendorName = string_member(j, "VendorName");
    c.ChipID = narrow<std::uint8_t>(unsigned_member(j, "ChipID", 0xFF));
    c.ChipName = string_member(j, "ChipName");
    return c;
}

// The record's bytes by the registers' own names, and how each reading was
// got by the window's field names.
constexpr const char* reading_names[] = {"read", "late", "silent", "absent"};

// N comes from the destination array, so the length on the wire has to match it exactly: a short
// array would leave elements unset, a long one would lose some. Bytes stored before a bad one do
// no harm, since the exception discards the whole reply.
template <std::size_t N>
void read_bytes(const json& j, const char* key, std::array<std::uint8_t, N>& bytes)
{
    const json& v = member(j, key);
    if (!v.is_array() || v.size() != N) throw Bad_Reply{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!v[i].is_number_unsigned() || v[i].get<std::uint64_t>() > 0xFF) throw Bad_Reply{};
        bytes[i] = static_cast<std::uint8_t>(v[i].get<std::uint64_t>());
    }
}

// Two registers sent as one pair: [first, second].
void read_pair(const json& j, const char* key, std::uint8_t& first, std::uint8_t& second)
{
    // Read into a local array first, so that neither register changes unless both bytes are valid.
    // "temp2":[40,128] sets temp2 to 40 and temp2_low to 128.
    std::array<std::uint8_t, 2> pair{};
    read_bytes(j, key, pair);
    first = pair[0], second = pair[1];
}

// The mirror of Readout_Json. Only "limits" may be missing; any other gap, wrong type or value out
// of range drops the reply.
Sensor_Readout read_readout(const json& j)
{
    if (!j.is_object()) throw Bad_Reply{};
    Sensor_Readout r;
    const json& flags = member(j, "flags");
    if (!flags.is_object() || !member(flags, "as99127f").is_boolean()) throw Bad_Reply{};
    // operator[] on a const object requires the key to exist, which the member() call in the check
    // above has established.
    r.flags.is_as99127f = flags["as99127f"].get<bool>();
    r.flags.winbond_kind = static_cast<Winbond_Model>(unsigned_member(flags, "winbond_kind", 2));
    r.flags.fan_divisor_bit2 = bool_member(flags, "fan_divisor_bit2");
    // AS99127F is taken as the highest map value. An enumerator added after it would be refused
    // here until this bound is raised.
    r.flags.map = static_cast<Chip_Map>(unsigned_member(flags, "map", static_cast<unsigned>(Chip_Map::AS99127F)));
    read_bytes(j, "in", r.in);
    read_bytes(j, "fan", r.fan);
    read_pair(j, "temp2", r.temp2, r.temp2_low);
    read_pair(j, "temp3", r.temp3, r.temp3_low);
    r.temp1 = narrow<std::uint8_t>(unsigned_member(j, "temp1", 0xFF));
    r.fan_divisors = narrow<std::uint8_t>(unsigned_member(j, "fan_divisors", 0xFF));
    r.pin_control = narrow<std::uint8_t>(unsigned_member(j, "pin_control", 0xFF));
    r.vbat_monitor = narrow<std::uint8_t>(unsigned_member(j, "vbat_monitor", 0xFF));
    r.temp4 = narrow<std::uint8_t>(unsigned_member(j, "temp4", 0xFF));
    r.temp5 = narrow<std::uint8_t>(unsigned_member(j, "temp5", 0xFF));
    r.v5sb = narrow<std::uint8_t>(unsigned_member(j, "v5sb", 0xFF));
    r.vbat = narrow<std::uint8_t>(unsigned_member(j, "vbat", 0xFF));
    // The presence of "limits" stands for the `read` flag, which has no member of its own.
    // Chip_Limits judges nothing while that flag is false.
    if (j.contains("limits")) {
        const json& l = j["limits"];
        if (!l.is_object()) throw Bad_Reply{};
        Limit_Registers& lim = r.limits;
        lim.read = true;
        read_bytes(l, "in_max", lim.in_max);
        read_bytes(l, "in_min", lim.in_min);
        // Pairs carry the upper limit first, then the lower; for temp1 the over limit comes before
        // the hysteresis. Readout_Json writes them in the same order.
        read_pair(l, "v5sb", lim.v5sb_max, lim.v5sb_min);
        read_pair(l, "vbat", lim.vbat_max, lim.vbat_min);
        read_bytes(l, "fan_min", lim.fan_min);
        read_pair(l, "temp1", lim.temp1_over, lim.temp1_hyst);
        read_bytes(l, "temp2_over", lim.temp2_over);
        read_bytes(l, "temp2_hyst", lim.temp2_hyst);
        read_bytes(l, "temp3_over", lim.temp3_over);
        read_bytes(l, "temp3_hyst", lim.temp3_hyst);
        // Three status bytes in one number, 24 bits. The highest bit Chip_Limits looks at is 17.
        lim.alarms = static_cast<std::uint32_t>(unsigned_member(l, "alarms", 0xFFFFFF));
    }
    const json& how = member(j, "how");
    // An equal count together with a successful lookup of each field below means no field is
    // missing and no stranger is among them.
    if (!how.is_object() || how.size() != packet_fields.size()) throw Bad_Reply{};
    for (std::size_t f = 0; f < packet_fields.size(); ++f) {
        const std::string name = string_member(how, packet_fields[f].field);
        const auto at = std::find(std::begin(reading_names), std::end(reading_names), name);
        if (at == std::end(reading_names)) throw Bad_Reply{};
        // The position in reading_names is the enumerator's value: "silent" is found at index 2
        // and becomes Reading 2. The table and the Reading enumeration must keep the same order,
        // as Readout_Json indexes it the other way.
        r.how[f] = static_cast<Reading>(at - std::begin(reading_names));
    }
    return r;
}

}  // namespace

// Each failure returns with `error` set and `request` empty, so a caller can go by `request`
// alone. The checks run from the whole line inwards, and the first that fails names the error.
Parsed_Request Parse_Request(std::string_view line)
{
    Parsed_Request out;
    // Measured before parsing, so an oversized line costs no parsing work; exactly
    // max_request_bytes is still accepted.
    if (line.size() > max_request_bytes) {
        out.error = "request longer than " + std::to_string(max_request_bytes) + " bytes";
        return out;
    }
    // No exceptions from the parser: a malformed line is an answer, not a throw.
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        out.error = "not a JSON object";
        return out;
    }
    // Read ahead of the request's name so that an error about the name or an extra member can
    // still echo the id.
    out.id = read_id(j);
    // An id that is present but unreadable, null included, is an error rather than a request
    // without an id.
    if (j.contains("id") && !out.id) {
        out.error = "\"id\" must be an integer";
        return out;
    }
    const auto kind = j.find("request");
    if (kind == j.end() || !kind->is_string()) {
        out.error = "no \"request\" member naming start, chip, readout or stop";
        return out;
    }
    Request r;
    r.id = out.id;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == "start") r.kind = Request_Kind::Start;
    else if (name == "chip") r.kind = Request_Kind::Chip;
    else if (name == "readout") r.kind = Request_Kind::Readout;
    else if (name == "stop") r.kind = Request_Kind::Stop;
    else {
        // The unknown name is not repeated in the text. The message further down can include
        // `name` because by then it is one of the four known words.
        out.error = "unknown request; the requests are start, chip, readout and stop";
        return out;
    }
    // Nothing is ignored: {"request":"chip","bus":1} is refused instead of running without what
    // the sender asked for.
    for (const auto& item : j.items()) {
        if (item.key() == "request" || item.key() == "id") continue;
        out.error = "unexpected member in a " + name + " request";
        return out;
    }
    out.request = r;
    return out;
}

// Gives for example {"request":"chip","id":2}, without a line end. The plain dump() throws on
// invalid UTF-8, which cannot occur here as the only text is one of kind_name's constants.
std::string Request_Line(const Request& r)
{
    ordered j;
    j["request"] = kind_name(r.kind);
    if (r.id) j["id"] = *r.id;
    return j.dump();
}

// The ordered type keeps the members as listed here. The names are the ones read_pci looks up, so
// renaming one breaks the reply as well as the console output.
ordered PCI_Json(const PCI_Info& p)
{
    return {{"VendorID", p.VendorID},     {"VendorName", p.VendorName}, {"DeviceID", p.DeviceID},
            {"DeviceName", p.DeviceName}, {"Revision", p.Revision},     {"Bus", p.Bus},
            {"Device", p.Device},         {"Func", p.Func},             {"SMBusAddress", p.SMBusAddress}};
}

ordered Chip_Json(const Chip_Info& c)
{
    return {{"VendorID", c.VendorID}, {"VendorName", c.VendorName}, {"ChipID", c.ChipID}, {"ChipName", c.ChipName}};
}

ordered Packet_Json(const Packet_Data& p)
{
    // Starting from an explicit object makes an empty result print as {} and not as null.
    ordered j = ordered::object();
    for (const auto& f : packet_fields) j[f.field] = p.*f.member;
    return j;
}

// Sends the registers as raw bytes, so the receiving side applies the formulas itself.
// read_readout takes them back member by member.
ordered Readout_Json(const Sensor_Readout& r)
{
    ordered how = ordered::object();
    for (std::size_t f = 0; f < packet_fields.size(); ++f)
        how[packet_fields[f].field] = reading_names[static_cast<std::size_t>(r.how[f])];
    // Braces around two numbers make an array, as with temp2, while braces around pairs that begin
    // with a text make an object, as with flags.
    ordered j = {{"flags", {{"as99127f", r.flags.is_as99127f}, {"winbond_kind", static_cast<std::uint16_t>(r.flags.winbond_kind)},
                            {"fan_divisor_bit2", r.flags.fan_divisor_bit2}, {"map", static_cast<unsigned>(r.flags.map)}}},
            {"in", r.in},
            {"temp1", r.temp1},
            {"fan", r.fan},
            {"fan_divisors", r.fan_divisors},
            {"pin_control", r.pin_control},
            {"vbat_monitor", r.vbat_monitor},
            {"temp2", {r.temp2, r.temp2_low}},
            {"temp3", {r.temp3, r.temp3_low}},
            {"temp4", r.temp4},
            {"temp5", r.temp5},
            {"v5sb", r.v5sb},
            {"vbat", r.vbat},
            {"how", how}};
    // Only limits read whole travel: a reply without them has none.
    if (const Limit_Registers& l = r.limits; l.read)
        j["limits"] = {{"in_max", l.in_max},
                       {"in_min", l.in_min},
                       {"v5sb", {l.v5sb_max, l.v5sb_min}},
                       {"vbat", {l.vbat_max, l.vbat_min}},
                       {"fan_min", l.fan_min},
                       {"temp1", {l.temp1_over, l.temp1_hyst}},
                       {"temp2_over", l.temp2_over},
                       {"temp2_hyst", l.temp2_hyst},
                       {"temp3_over", l.temp3_over},
                       {"temp3_hyst", l.temp3_hyst},
                       {"alarms", l.alarms}};
    return j;
}

// `limits` runs parallel to packet_fields, so index i must mean the same field in both.
ordered Readings_Json(const Packet_Values& v, const Packet_Limits& limits)
{
    ordered j = ordered::object();
    for (std::size_t i = 0; i < packet_fields.size(); ++i) {
        const Packet_Field& f = packet_fields[i];
        const std::optional<double>& value = v.*f.value;
        const Reading_Limits& l = limits[i];
        // With limits but no reading the field stays: a fan that stands still prints its "min" and
        // "alarm" without a "value".
        if (!value && !l.known) continue;
        ordered r = {{"caption", Field_Label(f)}};
        if (value) r["value"] = *value;
        if (l.known) {
            // A limit that is not set is left out rather than sent as null. From Chip_Limits a fan
            // has at most "min", and a temperature "max" and "hyst".
            for (const auto& [key, limit] : {std::pair{"min", &l.min}, {"max", &l.max}, {"hyst", &l.hyst}})
                if (*limit) r[key] = **limit;
            // Written even when false, so a missing "alarm" means that no limits were judged, not
            // that all is well.
            r["alarm"] = l.alarm;
            if (l.user) r["limits_file"] = true;
        }
        j[f.field] = r;
    }
    return j;
}

ordered Alarms_Json(const Packet_Limits& limits)
{
    // An explicit array, so that no alarms print as [] and not as null.
    ordered j = ordered::array();
    for (std::size_t i = 0; i < packet_fields.size(); ++i)
        if (limits[i].known && limits[i].alarm) j.push_back(packet_fields[i].field);
    return j;
}

// Two digits with zero padding give the four characters address_of insists on: 8 becomes "0x08",
// 72 becomes "0x48".
std::vector<std::string> Address_Names(const std::vector<std::uint8_t>& addresses)
{
    std::vector<std::string> names;
    for (const std::uint8_t a : addresses) names.push_back("0x" + Hex_Str(a, 2));
    return names;
}

// Writes only what is set, and Parse_Reply reads a missing member as the default. Texts have their
// line breaks escaped by dump(), so the result stays one line; the line end is left to the caller.
std::string Reply_Line(const Reply& r)
{
    ordered j;
    j["reply"] = r.reply;
    if (r.id) j["id"] = *r.id;
    // These two kinds carry an error and nothing of the bus or the records, even if `r` holds
    // some. Parse_Reply stops at the same point.
    if (r.reply == "error" || r.reply == "refused") {
        j["error"] = r.error;
        if (r.reply == "refused") j["status"] = r.status;
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (!r.log.empty()) j["log"] = r.log;
    if (!r.smbus_lock.empty()) j["smbus_lock"] = r.smbus_lock;
    if (r.pci) j["pci"] = PCI_Json(*r.pci);
    if (r.chip) j["chip"] = Chip_Json(*r.chip);
    if (r.readout) j["readout"] = Readout_Json(*r.readout);
    if (const auto faults = Fault_Names(r.bus); !faults.empty()) j["faults"] = faults;
    if (r.bus.lock_refused) j["lock_refused"] = refusal_json(*r.bus.lock_refused);
    if (r.isa_lock_refused) j["isa_lock_refused"] = refusal_json(*r.isa_lock_refused);
    for (const Source_Note& n : r.notes) {
        ordered note;
        note["kind"] = Note_Kind_Name(n.kind);
        for (auto [key, text] : {std::pair{"driver", &n.driver}, std::pair{"name", &n.name}, std::pair{"dir", &n.dir}})
            if (!text->empty()) note[key] = *text;
        // Decided by the kind and not by the values, so a vendor or chip of 0 is still sent for an
        // unknown chip.
        if (n.kind == Source_Note::Kind::Unknown_Chip) {
            note["vendor"] = n.vendor;
            note["chip"] = n.chip;
        }
        // 0 stands for a note that concerns no fan.
        if (n.fan != 0) {
            note["fan"] = n.fan;
            note["rpm"] = n.rpm;
            note["divisor"] = n.divisor;
        }
        // j["notes"] starts as null and becomes an array on the first push_back, so a reply
        // without notes has no such member. "claimed" below works the same way.
        j["notes"].push_back(std::move(note));
    }
    if (r.bus.host_stuck) j["host"] = {{"base", r.bus.base}, {"busy_bound_ms", r.bus.busy_bound_ms}};
    // Held and refused locks share this member; which of the two it was shows in "faults" and
    // "lock_refused".
    if (r.bus.lock_held || r.bus.lock_refused) j["lock"] = {{"path", r.bus.lock}, {"wait_ms", r.bus.lock_wait_ms}};
    if (r.bus.driver_bound) j["driver_bound"] = {{"driver", r.bus.driver_bound->driver}, {"location", r.bus.driver_bound->location}};
    if (r.bus.adapter_left) j["adapter_left"] = {{"node", *r.bus.adapter_left}};
    if (r.bus.driver_left) j["driver_left"] = {{"driver", r.bus.driver_left->driver}, {"location", r.bus.driver_left->location}};
    if (r.bus.port_fault) j["port_fault"] = {{"port", r.bus.port_fault->port}, {"errno", r.bus.port_fault->error}};
    if (!r.bus.no_answer.empty()) j["no_answer"] = Address_Names(r.bus.no_answer);
    if (!r.bus.bus_fault.empty()) j["bus_fault"] = Address_Names(r.bus.bus_fault);
    for (const Claimed_Device& d : r.bus.claimed)
        j["claimed"].push_back({{"address", Address_Names({d.address}).front()}, {"adapter", d.adapter}, {"driver", d.driver},
                                {"chip_holder", d.chip_holder}});
    // A text that is not valid UTF-8 (a path from the command line) must
    // not make the reply unwritable.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Either a complete reply or nothing. Members it does not know are passed over, unlike in
// Parse_Request, but a known one with the wrong type or range discards the line.
std::optional<Reply> Parse_Reply(std::string_view line)
{
    if (line.size() > max_reply_bytes) return std::nullopt;
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        Reply r;
        r.reply = string_member(j, "reply");
        // A reply may come without an id, but one that cannot be read drops it, since the client
        // could not match it to a request.
        if (j.contains("id")) {
            r.id = read_id(j);
            if (!r.id) return std::nullopt;
        }
        if (r.reply == "error" || r.reply == "refused") {
            r.error = string_member(j, "error");
            if (r.reply == "refused") r.status = static_cast<int>(unsigned_member(j, "status", 255));
            return r;
        }
        // "stop" is not among the answers accepted, although it is a valid request.
        if (r.reply != "start" && r.reply != "chip" && r.reply != "readout") return std::nullopt;
        if (const auto it = j.find("log"); it != j.end()) {
            if (!it->is_array()) return std::nullopt;
            for (const auto& l : *it) {
                if (!l.is_string()) return std::nullopt;
                r.log.push_back(l.get<std::string>());
            }
        }
        if (j.contains("smbus_lock")) r.smbus_lock = string_member(j, "smbus_lock");
        if (j.contains("pci")) r.pci = read_pci(j["pci"]);
        if (j.contains("chip")) r.chip = read_chip(j["chip"]);
        if (j.contains("readout")) r.readout = read_readout(j["readout"]);
        // Only three names set a flag, and others are skipped without error. A refused lock, a
        // driver that took the controller or a silent device is taken from its own member further
        // down.
        if (const auto it = j.find("faults"); it != j.end()) {
            if (!it->is_array()) return std::nullopt;
            for (const auto& f : *it) {
                if (!f.is_string()) return std::nullopt;
                const std::string& name = f.get_ref<const std::string&>();
                if (name == "smbus_lock_held") r.bus.lock_held = true;
                else if (name == "smbus_host_stuck") r.bus.host_stuck = true;
                else if (name == "stopped") r.bus.stopped = true;
            }
        }
        if (const auto it = j.find("lock_refused"); it != j.end()) r.bus.lock_refused = read_refusal(*it);
        if (const auto it = j.find("isa_lock_refused"); it != j.end()) r.isa_lock_refused = read_refusal(*it);
        if (const auto it = j.find("notes"); it != j.end()) {
            if (!it->is_array()) return std::nullopt;
            for (const auto& n : *it) r.notes.push_back(read_note(n));
        }
        // The members from here on are taken whenever present, whether or not "faults" names their
        // fault. Each needs all of its parts: a "host" without "busy_bound_ms" drops the reply.
        if (const auto it = j.find("host"); it != j.end()) {
            r.bus.base = static_cast<std::uint16_t>(unsigned_member(*it, "base", 0xFFFF));
            r.bus.busy_bound_ms = static_cast<std::uint32_t>(unsigned_member(*it, "busy_bound_ms", 3600000));
        }
        if (const auto it = j.find("lock"); it != j.end()) {
            r.bus.lock = string_member(*it, "path");
            r.bus.lock_wait_ms = static_cast<std::uint32_t>(unsigned_member(*it, "wait_ms", 3600000));
        }
        if (const auto it = j.find("driver_bound"); it != j.end())
            r.bus.driver_bound = Driver_Taken{string_member(*it, "driver"), string_member(*it, "location")};
        if (const auto it = j.find("adapter_left"); it != j.end()) r.bus.adapter_left = string_member(*it, "node");
        if (const auto it = j.find("driver_left"); it != j.end())
            r.bus.driver_left = Driver_Taken{string_member(*it, "driver"), string_member(*it, "location")};
        if (const auto it = j.find("port_fault"); it != j.end())
            r.bus.port_fault = Port_Refused{static_cast<std::uint16_t>(unsigned_member(*it, "port", 0xFFFF)),
                                            static_cast<int>(unsigned_member(*it, "errno", 4095))};
        // Both lists have the same form, so one loop fills them through pointers into r.bus. A
        // single malformed address drops the reply, not just that entry.
        for (auto [key, list] : {std::pair{"no_answer", &r.bus.no_answer}, std::pair{"bus_fault", &r.bus.bus_fault}}) {
            const auto it = j.find(key);
            if (it == j.end()) continue;
            if (!it->is_array()) return std::nullopt;
            for (const auto& a : *it) list->push_back(address_of(a));
        }
        if (const auto it = j.find("claimed"); it != j.end()) {
            if (!it->is_array()) return std::nullopt;
            for (const auto& d : *it) {
                if (!d.is_object()) return std::nullopt;
                r.bus.claimed.push_back(Claimed_Device{address_of(member(d, "address")), adapter_member(d, "adapter"),
                                                       string_member(d, "driver"), string_member(d, "chip_holder")});
            }
        }
        return r;
    } catch (const Bad_Reply&) {
        // `r` is local to the try block, so whatever was filled in before the throw goes with it.
        return std::nullopt;
    } catch (const json::exception&) {
        // Catches the library's own type and access errors, so that they too end as an ignored
        // line instead of reaching the caller.
        return std::nullopt;
    }
}

}  // namespace proto
