#include "sim/Scenario.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace sim {
namespace {

using nlohmann::json;

struct Bad_Field : std::runtime_error {
    Bad_Field(const std::string& field, const std::string& what) : std::runtime_error(field + ": " + what) {}
};

std::string hex(std::uint64_t v)
{
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
    (void)ec;
    std::string s(buf, end);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "0x" + s;
}

// "0x1F" or "0X1f": a hexadecimal string. Nothing else counts as one.
bool parse_hex(const std::string& s, std::uint64_t& value)
{
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    const char* first = s.data() + 2;
    const char* last = s.data() + s.size();
    auto [p, ec] = std::from_chars(first, last, value, 16);
    return ec == std::errc{} && p == last;
}

std::uint64_t number(const json& j, const std::string& field, std::uint64_t min, std::uint64_t max)
{
    std::uint64_t v = 0;
    if (j.is_number_unsigned()) {
        v = j.get<std::uint64_t>();
    } else if (j.is_number_integer()) {
        throw Bad_Field(field, j.dump() + " is negative; expected " + hex(min) + ".." + hex(max));
    } else if (j.is_string()) {
        if (!parse_hex(j.get<std::string>(), v))
            throw Bad_Field(field, j.dump() + " is not a number; expected an integer or a hexadecimal string such as \"0x1F\"");
    } else {
        throw Bad_Field(field, "expected an integer or a hexadecimal string such as \"0x1F\", got " + j.dump());
    }
    if (v < min || v > max) throw Bad_Field(field, hex(v) + " is out of range " + hex(min) + ".." + hex(max));
    return v;
}

// Register keys of "config" and "registers": "0x20" or "32".
std::uint64_t key_number(const std::string& key, const std::string& field, std::uint64_t max)
{
    std::uint64_t v = 0;
    bool ok = parse_hex(key, v);
    if (!ok && !key.empty() && key.size() <= 5) {
        auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v, 10);
        ok = ec == std::errc{} && p == key.data() + key.size();
    }
    if (!ok) throw Bad_Field(field, "register \"" + key + "\" is not a number; expected a key such as \"0x20\"");
    if (v > max) throw Bad_Field(field, "register " + hex(v) + " is out of range 0x00.." + hex(max));
    return v;
}

bool flag(const json& j, const std::string& field)
{
    if (!j.is_boolean()) throw Bad_Field(field, "expected true or false, got " + j.dump());
    return j.get<bool>();
}

const json& object(const json& j, const std::string& field)
{
    if (!j.is_object()) throw Bad_Field(field, "expected an object, got " + j.dump().substr(0, 40));
    return j;
}

const json& array(const json& j, const std::string& field)
{
    if (!j.is_array()) throw Bad_Field(field, "expected a list, got " + j.dump().substr(0, 40));
    return j;
}

void only_keys(const json& j, const std::string& field, std::initializer_list<const char*> allowed)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (!known) {
            std::string list;
            for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + "\"" + a + "\"";
            throw Bad_Field(field.empty() ? it.key() : field + "." + it.key(), "unknown key; expected one of " + list);
        }
    }
}

const json& required(const json& j, const std::string& field, const char* key)
{
    if (!j.contains(key)) throw Bad_Field(field, std::string("missing \"") + key + "\"");
    return j.at(key);
}

void parse_pci(const json& list, Pc& pc)
{
    array(list, "pci");
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string field = "pci[" + std::to_string(i) + "]";
        const json& f = object(list[i], field);
        only_keys(f, field, {"bus", "device", "function", "config"});
        Pci_Function fn;
        fn.bus = static_cast<std::uint8_t>(number(required(f, field, "bus"), field + ".bus", 0, 255));
        fn.device = static_cast<std::uint8_t>(number(required(f, field, "device"), field + ".device", 0, 31));
        fn.function = static_cast<std::uint8_t>(number(required(f, field, "function"), field + ".function", 0, 7));
        const std::uint32_t location = std::uint32_t{fn.bus} << 8 | std::uint32_t{fn.device} << 3 | fn.function;
        if (!seen.insert(location).second) {
            std::ostringstream where;
            where << hex(fn.bus) << ":" << hex(fn.device) << "." << int{fn.function};
            throw Bad_Field(field, "function " + where.str() + " (bus:device.function) is listed twice");
        }
        if (f.contains("config")) {
            const std::string cfield = field + ".config";
            const json& config = object(f.at("config"), cfield);
            for (auto it = config.begin(); it != config.end(); ++it) {
                const std::string rfield = cfield + "." + it.key();
                const auto reg = key_number(it.key(), rfield, 0xFC);
                if (reg % 4 != 0) throw Bad_Field(rfield, "configuration registers are dwords: the offset must be a multiple of 4");
                if (!fn.config.emplace(static_cast<std::uint8_t>(reg), 0).second)
                    throw Bad_Field(rfield, "register " + hex(reg) + " is given twice");
                fn.config[static_cast<std::uint8_t>(reg)] =
                    static_cast<std::uint32_t>(number(it.value(), rfield, 0, 0xFFFFFFFFu));
            }
        }
        pc.functions.push_back(std::move(fn));
    }
}

void parse_registers(const json& j, const std::string& field, std::array<std::uint8_t, 256>& regs)
{
    object(j, field);
    std::set<std::uint64_t> seen;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string rfield = field + "." + it.key();
        const auto reg = key_number(it.key(), rfield, 0xFF);
        if (!seen.insert(reg).second) throw Bad_Field(rfield, "register " + hex(reg) + " is given twice");
        regs[reg] = static_cast<std::uint8_t>(number(it.value(), rfield, 0, 0xFF));
    }
}

std::unique_ptr<Smbus_Device> parse_device(const json& d, const std::string& field, std::uint8_t address)
{
    const json& model = required(d, field, "model");
    if (!model.is_string()) throw Bad_Field(field + ".model", "expected a model name, got " + model.dump());
    const std::string name = model.get<std::string>();
    if (name == "registers") {
        only_keys(d, field, {"address", "model", "registers"});
        auto dev = std::make_unique<Register_Device>();
        dev->address = address;
        if (d.contains("registers")) parse_registers(d.at("registers"), field + ".registers", dev->power_on);
        dev->regs = dev->power_on;
        return dev;
    }
    throw Bad_Field(field + ".model", "unknown model \"" + name + "\"; expected \"registers\"");
}

void parse_smbus(const json& j, Pc& pc)
{
    object(j, "smbus");
    only_keys(j, "smbus", {"base", "busy_polls", "stuck_busy", "collision", "devices"});
    const auto base = number(required(j, "smbus", "base"), "smbus.base", 0x10, 0xFFF0);
    if (base % 16 != 0) throw Bad_Field("smbus.base", hex(base) + " is not a multiple of 0x10, as an I/O base of the host block must be");
    pc.smbus_base = static_cast<std::uint16_t>(base);
    if (j.contains("busy_polls"))
        pc.smbus.busy_polls = static_cast<unsigned>(number(j.at("busy_polls"), "smbus.busy_polls", 0, 1000000));
    if (j.contains("stuck_busy")) pc.smbus.stuck_busy = flag(j.at("stuck_busy"), "smbus.stuck_busy");
    if (j.contains("collision")) pc.smbus.collision = flag(j.at("collision"), "smbus.collision");
    if (!j.contains("devices")) return;
    const json& list = array(j.at("devices"), "smbus.devices");
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string field = "smbus.devices[" + std::to_string(i) + "]";
        const json& d = object(list[i], field);
        const auto address = number(required(d, field, "address"), field + ".address", 0x03, 0x77);
        if (!seen.insert(address).second) throw Bad_Field(field + ".address", "address " + hex(address) + " is used twice");
        pc.attach(parse_device(d, field, static_cast<std::uint8_t>(address)));
    }
}

}  // namespace

Scenario_Result Parse_Scenario(std::string_view text, const std::string& source)
{
    Scenario_Result result;
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        if (const auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
        result.error = source + ": not valid JSON: " + what;
        return result;
    }
    try {
        auto pc = std::make_unique<Pc>();
        object(doc, "the file");
        only_keys(doc, "", {"description", "pci", "smbus"});
        if (doc.contains("description") && !doc.at("description").is_string())
            throw Bad_Field("description", "expected a text");
        if (doc.contains("pci")) parse_pci(doc.at("pci"), *pc);
        if (doc.contains("smbus")) parse_smbus(doc.at("smbus"), *pc);
        pc->reset();
        result.pc = std::move(pc);
    } catch (const Bad_Field& e) {
        result.error = source + ": " + e.what();
    } catch (const json::exception& e) {
        result.error = source + ": " + e.what();
    }
    return result;
}

Scenario_Result Load_Scenario_File(const std::string& path)
{
    // A scenario is a few kilobytes; anything far larger is not one (and
    // reading /dev/zero must not run forever).
    constexpr std::size_t max_size = 1 << 20;
    Scenario_Result r;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        r.error = path + ": cannot open the scenario file: " + std::strerror(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = path + ": not a regular file; expected a scenario file (JSON) or a preset name";
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = path + ": cannot open the scenario file: " + std::strerror(errno);
        return r;
    }
    std::string text;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_size) {
            r.error = path + ": larger than 1 MiB; not a scenario file";
            return r;
        }
    }
    if (in.bad()) {
        r.error = path + ": cannot read the scenario file";
        return r;
    }
    return Parse_Scenario(text, path);
}

Scenario_Result Make_Simulated_PC(const std::string& name_or_file)
{
    const std::string name = name_or_file.empty() ? std::string(default_preset) : name_or_file;
    for (const auto& preset : Preset_Names())
        if (preset == name) return Make_Preset(name);
    return Load_Scenario_File(name);
}

}  // namespace sim
