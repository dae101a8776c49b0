/*
 * Turns a JSON description of a computer into a simulated Pc with PCI functions and SMBus devices,
 * or into an error text. Make_Simulated_PC chooses between a preset and a file, and both routes
 * end in Parse_Scenario. That builds the whole JSON tree first, then lets parse_pci and
 * parse_smbus walk it; a device starts from its model's defaults and takes the overrides
 * afterwards. The small checking helpers throw Bad_Field, which Parse_Scenario catches, so a
 * half-built Pc is dropped. A Pc is handed over only once everything has been accepted and it has
 * been reset.
 */
#include "sim/Scenario.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include "common/MyUtils.h"
#include "common/Conversions.h"
#include "ports/Winbond_Registers.h"
#include "sim/Sensor_Chips.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

using nlohmann::json;

// Carries the path of the offending field, such as "pci[2].device", and the reason in one text.
// Parse_Scenario puts the source name in front.
struct Bad_Field : std::runtime_error {
    Bad_Field(const std::string& field, const std::string& what) : std::runtime_error(field + ": " + what) {}
};

std::string hex(std::uint64_t v) { return "0x" + Hex_Unpadded(v); }

// What an error quotes of the file is an excerpt: at most 60 bytes of it.
constexpr std::size_t excerpt_bytes = 60;
// The cut counts bytes and may split a multi-byte character; for parse errors one_line later
// spells out the broken remainder. A text of 61 bytes comes out as 60 bytes and three dots.
std::string cut(std::string_view text)
{
    return text.size() <= excerpt_bytes ? std::string(text) : std::string(text.substr(0, excerpt_bytes)) + "...";
}
// A value as JSON, cut; bytes that are not UTF-8 come out replaced, so that
// quoting a value never throws. The depth bound keeps the dump shallow.
std::string excerpt(const json& j) { return cut(j.dump(-1, ' ', false, json::error_handler_t::replace)); }
// A key of the file, cut.
std::string key_text(const std::string& key) { return cut(key); }

// Brackets nest at most this deep; a scenario needs four.
constexpr int max_depth = 64;
// Thrown from the parser callback to stop at once. It derives from no exception class, so the
// handlers for JSON errors cannot take it by mistake.
struct Too_Deep {};

// "0x1F" or "0X1f": a hexadecimal string. Nothing else counts as one.
bool parse_hex(const std::string& s, std::uint64_t& value)
{
    // 18 characters are the prefix and 16 digits, which just fill 64 bits, so a longer string is
    // refused before it could overflow.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    const char* first = s.data() + 2;
    const char* last = s.data() + s.size();
    auto [p, ec] = std::from_chars(first, last, value, 16);
    // from_chars stops at the first character it cannot use, so "0x1G" would pass as 1 without the
    // test that all was consumed. The value may have been written even when this returns false.
    return ec == std::errc{} && p == last;
}

// Reads an integer given as a JSON number or a hexadecimal string and holds it to inclusive
// bounds. Callers rely on those bounds when they narrow the result with a cast. A fraction such as
// 2.0, or an integer too large for 64 bits, is held as floating point by the JSON library and ends
// in the last branch.
std::uint64_t number(const json& j, const std::string& field, std::uint64_t min, std::uint64_t max)
{
    std::uint64_t v = 0;
    // This test must come first: is_number_integer is true for unsigned values as well, and the
    // next branch reports whatever reaches it as negative.
    if (j.is_number_unsigned()) {
        v = j.get<std::uint64_t>();
    } else if (j.is_number_integer()) {
        throw Bad_Field(field, excerpt(j) + " is negative; expected " + hex(min) + ".." + hex(max));
    } else if (j.is_string()) {
        if (!parse_hex(j.get<std::string>(), v))
            throw Bad_Field(field, excerpt(j) + " is not a number; expected an integer or a hexadecimal string such as \"0x1F\"");
    } else {
        throw Bad_Field(field, "expected an integer or a hexadecimal string such as \"0x1F\", got " + excerpt(j));
    }
    if (v < min || v > max) throw Bad_Field(field, hex(v) + " is out of range " + hex(min) + ".." + hex(max));
    return v;
}

// Register keys of "config" and "registers": "0x20" or "32".
std::uint64_t key_number(const std::string& key, const std::string& field, std::uint64_t max)
{
    std::uint64_t v = 0;
    bool ok = parse_hex(key, v);
    // JSON keys are strings, so a decimal key is parsed here, up to five digits. Leading zeros do
    // not mean octal: "010" is 10. As "32" and "0x20" give the same register, callers look for
    // duplicates by number and not by text.
    if (!ok && !key.empty() && key.size() <= 5) {
        auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v, 10);
        ok = ec == std::errc{} && p == key.data() + key.size();
    }
    if (!ok) throw Bad_Field(field, "register \"" + key_text(key) + "\" is not a number; expected a key such as \"0x20\"");
    if (v > max) throw Bad_Field(field, "register " + hex(v) + " is out of range 0x00.." + hex(max));
    return v;
}

// Only JSON true and false are accepted; 0, 1 and "true" are errors.
bool flag(const json& j, const std::string& field)
{
    if (!j.is_boolean()) throw Bad_Field(field, "expected true or false, got " + excerpt(j));
    return j.get<bool>();
}

// Hands back the same reference so that a check can wrap the lookup. It stays valid as long as the
// parsed document does.
const json& object(const json& j, const std::string& field)
{
    if (!j.is_object()) throw Bad_Field(field, "expected an object, got " + excerpt(j));
    return j;
}

const json& array(const json& j, const std::string& field)
{
    if (!j.is_array()) throw Bad_Field(field, "expected a list, got " + excerpt(j));
    return j;
}

// Optional fields are looked up by name and skipped when absent, so without this check a misspelt
// key would silently have no effect. The value must already be known to be an object, as the
// iterator's key() throws on a list.
void only_keys(const json& j, const std::string& field, std::initializer_list<const char*> allowed)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (!known) {
            std::string list;
            for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + "\"" + a + "\"";
            // The top level passes an empty field, and its keys are then named without a leading
            // dot.
            throw Bad_Field(field.empty() ? key_text(it.key()) : field + "." + key_text(it.key()), "unknown key; expected one of " + list);
        }
    }
}

// The reference points into the document and copies nothing.
const json& required(const json& j, const std::string& field, const char* key)
{
    if (!j.contains(key)) throw Bad_Field(field, std::string("missing \"") + key + "\"");
    return j.at(key);
}

// Appends the functions in the order of the file. Anything thrown midway leaves the list partly
// filled, which is harmless because the caller then drops the whole Pc.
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
        // Packs the location into one number for the duplicate test. The ranges checked above keep
        // the parts from overlapping: 0:31.3 gives 31 * 8 + 3 = 251, and the highest location
        // gives 65535.
        const std::uint32_t location = std::uint32_t{fn.bus} << 8 | std::uint32_t{fn.device} << 3 | fn.function;
        if (!seen.insert(location).second) {
            // The function number is widened to int for the stream, which would print an 8-bit
            // integer as a character.
            std::ostringstream where;
            where << hex(fn.bus) << ":" << hex(fn.device) << "." << int{fn.function};
            throw Bad_Field(field, "function " + where.str() + " (bus:device.function) is listed twice");
        }
        // "config" may be left out; the function then has an empty register map.
        if (f.contains("config")) {
            const std::string cfield = field + ".config";
            const json& config = object(f.at("config"), cfield);
            for (auto it = config.begin(); it != config.end(); ++it) {
                const std::string rfield = cfield + "." + key_text(it.key());
                // 0xFC is the offset of the last dword in a 256-byte configuration space.
                const auto reg = key_number(it.key(), rfield, 0xFC);
                if (reg % 4 != 0) throw Bad_Field(rfield, "configuration registers are dwords: the offset must be a multiple of 4");
                // A placeholder zero goes in first because emplace reports whether the register
                // was already there. That catches "0x8" beside "8", which are different JSON keys
                // for one register.
                if (!fn.config.emplace(static_cast<std::uint8_t>(reg), 0).second)
                    throw Bad_Field(rfield, "register " + hex(reg) + " is given twice");
                fn.config[static_cast<std::uint8_t>(reg)] =
                    static_cast<std::uint32_t>(number(it.value(), rfield, 0, 0xFFFFFFFFu));
            }
        }
        pc.functions.push_back(std::move(fn));
    }
}

// Overwrites only the registers named; the others keep what the array already held.
void parse_registers(const json& j, const std::string& field, std::array<std::uint8_t, 256>& regs)
{
    object(j, field);
    std::set<std::uint64_t> seen;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string rfield = field + "." + key_text(it.key());
        const auto reg = key_number(it.key(), rfield, 0xFF);
        // The array cannot tell a written value from its initial one, so a separate set remembers
        // what was given.
        if (!seen.insert(reg).second) throw Bad_Field(rfield, "register " + hex(reg) + " is given twice");
        regs[static_cast<std::size_t>(reg)] = static_cast<std::uint8_t>(number(it.value(), rfield, 0, 0xFF));
    }
}

struct Chip_Model {
    const char* name;
    std::uint16_t vendor_id;
    std::uint8_t chip_id;
    // Readings of a healthy PC on this chip, as its usual board wiring gives
    // them: registers 0x24, 0x25, 0x26 (the rails whose dividers differ).
    std::uint8_t plus12, reg25, reg26;
};

// A name here is also the text a scenario gives as "model". The unknown-model error in
// parse_device lists the names by hand, so a new row needs a change there too.
constexpr Chip_Model chip_models[] = {
    {"W83781D", 0x5CA3, 0x10, 197, 216, 208},
    {"W83782D", 0x5CA3, 0x30, 197, 36, 54},
    {"W83783S", 0x5CA3, 0x40, 197, 216, 208},
    {"W83627HF", 0x5CA3, 0x21, 197, 216, 208},
    {"AS99127F", 0x12C3, 0x31, 186, 181, 208},
};

// A healthy PC: Vcore 1.74 V, +3.3 V, +5 V, +12 V and the negative rails in
// tolerance, CPU 45 degrees as shown, fans about 4500 rpm, battery 3 V.
Winbond_Chip healthy_chip(const Chip_Model& m)
{
    namespace w = winbond;
    // Make supplies the identifiers and the starting registers; the lines below overwrite only the
    // ones that describe a healthy PC.
    Winbond_Chip chip = Winbond_Chip::Make(m.name, m.vendor_id, m.chip_id);
    auto& c = chip.common_power_on;
    c[w::reg_vcore_a] = 109;
    c[w::reg_vin_r0] = 110;
    c[w::reg_plus_3v3] = 206;
    c[w::reg_plus_5v] = 186;
    c[w::reg_plus_12v] = m.plus12;
    c[w::reg_minus_5v] = m.reg25;
    c[w::reg_minus_12v] = m.reg26;
    // Get_Packet_Data adds 8 to this register, so 37 is shown as 45 degrees.
    c[w::reg_temp1] = 37;
    // Fan registers hold counts that fall as speed rises: 1350000 / (150 * 2) is 4500 rpm with a
    // divisor of 2.
    c[w::reg_fan1] = 150;
    c[w::reg_fan2] = 148;
    c[w::reg_fan3] = 153;
    // The banked arrays start at banked_first, hence the subtraction; a register below that would
    // index outside them. The explicit reference return type lets the assignments below reach the
    // chip and not a copy.
    auto banked = [&](std::uint8_t bank, std::uint8_t reg) -> std::uint8_t& {
        return chip.banked_power_on[bank][reg - w::banked_first];
    };
    banked(w::bank_temp2, w::reg_temp_degrees) = 40;
    // Only Temp2 gets a value in its half-degree register; the bank for Temp3 keeps the one from
    // Make.
    banked(w::bank_temp2, w::reg_temp_half) = 0x80;
    banked(w::bank_temp3, w::reg_temp_degrees) = 31;
    banked(w::bank_standby, w::reg_5vsb) = 186;
    banked(w::bank_standby, w::reg_vbat) = 188;
    // The limits a board's firmware sets: each input within about 10 % of
    // its reading, the fans no slower than 3000 rpm (a count of 225 by 2),
    // Temp 01 over at 60 degrees (shown 68) with 55 its hysteresis, the two
    // outputs at the LM75's own 80 and 75.
    for (std::size_t n = 0; n < 7; ++n) {
        // The seven inputs lie in consecutive registers, while their limits come in pairs of a
        // maximum and a minimum, so the limit index advances by two. Vcore at 109 gets 120 and 98.
        const int v = c[w::reg_vcore_a + n];
        // The cap matters from a reading of 232 upwards, where 232 + 23 + 1 would be 256 and wrap
        // to 0 in a byte. The extra 1 keeps the limit away from the reading even when a tenth
        // rounds down to zero.
        c[w::reg_in_max + 2 * n] = static_cast<std::uint8_t>(std::min(255, v + v / 10 + 1));
        c[w::reg_in_min + 2 * n] = static_cast<std::uint8_t>(v - v / 10 - 1);
    }
    c[w::reg_temp1_over] = 60;
    c[w::reg_temp1_hyst] = 55;
    // As counts run against speed, the slowest speed allowed is the highest count allowed: the
    // readings of about 150 lie well below 225.
    for (std::size_t n = 0; n < 3; ++n) c[w::reg_fan1_min + n] = 225;
    for (const std::uint8_t b : {w::bank_temp2, w::bank_temp3}) {
        banked(b, w::reg_temp_over) = 80;
        banked(b, w::reg_temp_hyst) = 75;
    }
    // The same rule as in the loop, worked out by hand: 186 gives 205 and 167, and the battery's
    // 188 gives 207 and 169. A change to either reading needs new limits here.
    banked(w::bank_standby, w::reg_5vsb_max) = 205;
    banked(w::bank_standby, w::reg_5vsb_min) = 167;
    banked(w::bank_standby, w::reg_vbat_max) = 207;
    banked(w::bank_standby, w::reg_vbat_min) = 169;
    return chip;
}

// Applies a scenario's overrides to a chip that already has its defaults, so it has to run after
// the chip has been assigned.
void parse_banks(const json& j, const std::string& field, Winbond_Chip& chip)
{
    namespace w = winbond;
    object(j, field);
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string bfield = field + "." + key_text(it.key());
        // One digit per bank means that a bank has a single spelling, so no duplicate test on
        // numbers is needed at this level.
        if (it.key().size() != 1 || it.key()[0] < '0' || it.key()[0] > '7')
            throw Bad_Field(bfield, "bank \"" + key_text(it.key()) + "\" is not a bank; expected \"0\" to \"7\"");
        const auto bank = static_cast<std::size_t>(it.key()[0] - '0');
        const json& regs = object(it.value(), bfield);
        // The set is new for each bank because the same banked register may rightly be given in
        // several of them.
        std::set<std::uint64_t> seen;
        for (auto r = regs.begin(); r != regs.end(); ++r) {
            const std::string rfield = bfield + "." + key_text(r.key());
            const auto reg = static_cast<std::uint8_t>(key_number(r.key(), rfield, 0xFF));
            if (!seen.insert(reg).second) throw Bad_Field(rfield, "register " + hex(reg) + " is given twice");
            const auto value = static_cast<std::uint8_t>(number(r.value(), rfield, 0, 0xFF));
            const bool is_banked = reg >= w::banked_first && reg <= w::banked_last;
            // The vendor register is refused under every bank, the chip identifier only under bank
            // 0. Under another bank that register number goes on to the tests below like any
            // other.
            if (reg == w::reg_vendor_id || (bank == 0 && reg == w::reg_chip_id))
                throw Bad_Field(rfield, "the identifiers come from the model; use the model \"banked\" with \"vendor_id\" and \"chip_id\"");
            // Registers outside the banked range have one shared copy. Accepting them under
            // another bank would change bank 0 as well.
            if (bank != 0 && !is_banked)
                throw Bad_Field(rfield, "register " + hex(reg) + " is the same in every bank; give it under bank \"0\"");
            if (is_banked)
                chip.banked_power_on[bank][reg - w::banked_first] = value;
            else
                chip.common_power_on[reg] = value;
        }
    }
}

std::unique_ptr<Smbus_Device> parse_device(const json& d, const std::string& field, std::uint8_t address)
{
    // The model is read before the keys are checked, because it decides which keys are allowed.
    const json& model = required(d, field, "model");
    if (!model.is_string()) throw Bad_Field(field + ".model", "expected a model name, got " + excerpt(model));
    const std::string name = model.get<std::string>();
    if (name == "registers") {
        only_keys(d, field, {"address", "model", "registers"});
        auto dev = std::make_unique<Register_Device>();
        dev->address = address;
        if (d.contains("registers")) parse_registers(d.at("registers"), field + ".registers", dev->power_on);
        return dev;
    }
    if (name == "LM75") {
        only_keys(d, field, {"address", "model", "temperature"});
        auto dev = std::make_unique<Lm75>();
        dev->address = address;
        if (d.contains("temperature")) {
            const json& t = d.at("temperature");
            const std::string tfield = field + ".temperature";
            // An integer or a fraction will do here, but not a hexadecimal string, unlike the
            // register fields.
            if (!t.is_number()) throw Bad_Field(tfield, "expected degrees Celsius such as 36.5, got " + excerpt(t));
            const double c = t.get<double>();
            // The condition is written as a negated range so that a value which is not a number,
            // for which both comparisons are false, would be refused too.
            if (!(c >= -55 && c <= 125)) throw Bad_Field(tfield, excerpt(t) + " is out of the LM75's range -55..125");
            // Doubling a half degree gives a whole number: 36.5 becomes 73 and passes, while 36.3
            // becomes 72.6 and is refused.
            if (c * 2 != std::floor(c * 2)) throw Bad_Field(tfield, excerpt(t) + " is not a whole or half degree, all an LM75 resolves");
            dev->temperature = Lm75::Register_From_Celsius(c);
        }
        return dev;
    }
    const Chip_Model* chip_model = nullptr;
    for (const auto& m : chip_models)
        if (name == m.name) chip_model = &m;
    // "banked" has no row in the table, so a null pointer with that name is valid and selects the
    // second branch below.
    if (!chip_model && name != "banked")
        throw Bad_Field(field + ".model", "unknown model \"" + name +
                                              "\"; expected \"registers\", \"LM75\", \"W83781D\", \"W83782D\", "
                                              "\"W83783S\", \"W83627HF\", \"AS99127F\" or \"banked\"");
    auto chip = std::make_unique<Winbond_Chip>();
    if (chip_model) {
        only_keys(d, field, {"address", "model", "banks", "temp_outputs", "drift_seed"});
        *chip = healthy_chip(*chip_model);
    } else {
        // A "banked" chip starts with both identifiers at 0, and the scenario must supply them; a
        // known model refuses these two keys.
        only_keys(d, field, {"address", "model", "vendor_id", "chip_id", "banks", "temp_outputs", "drift_seed"});
        *chip = Winbond_Chip::Make("banked", 0, 0);
        chip->vendor_id = static_cast<std::uint16_t>(number(required(d, field, "vendor_id"), field + ".vendor_id", 0, 0xFFFF));
        chip->chip_id = static_cast<std::uint8_t>(number(required(d, field, "chip_id"), field + ".chip_id", 0, 0xFF));
    }
    // The address is set after the branches above because they assign the whole object and would
    // overwrite it.
    chip->address = address;
    // The chip's own address register has to agree with the address it answers at. This is done
    // before the banks are read, so a value given there is written later and stays.
    chip->common_power_on[winbond::reg_serial_address] = address;
    if (d.contains("banks")) parse_banks(d.at("banks"), field + ".banks", *chip);
    // The device keeps its own default when the key is absent; the same goes for the seed.
    if (d.contains("temp_outputs")) chip->temp_outputs = flag(d.at("temp_outputs"), field + ".temp_outputs");
    if (d.contains("drift_seed"))
        chip->drift_seed = static_cast<std::uint32_t>(number(d.at("drift_seed"), field + ".drift_seed", 0, 0xFFFFFFFFu));
    return chip;
}

// Fills in the controller settings, then attaches the devices in file order, and last checks that
// their addresses do not collide.
void parse_smbus(const json& j, Pc& pc)
{
    object(j, "smbus");
    only_keys(j, "smbus", {"base", "clock_hz", "busy_polls", "stuck_busy", "collision", "devices"});
    // The upper bound 0xFFF0 leaves room for a block of 16 ports, which then ends at 0xFFFF.
    const auto base = number(required(j, "smbus", "base"), "smbus.base", 0x10, 0xFFF0);
    if (base % 16 != 0) throw Bad_Field("smbus.base", hex(base) + " is not a multiple of 0x10, as an I/O base of the host block must be");
    pc.smbus_base = static_cast<std::uint16_t>(base);
    if (j.contains("clock_hz"))
        pc.smbus.clock_hz = static_cast<unsigned>(number(j.at("clock_hz"), "smbus.clock_hz", 0, 1000000));
    if (j.contains("busy_polls"))
        pc.smbus.busy_polls = static_cast<unsigned>(number(j.at("busy_polls"), "smbus.busy_polls", 0, 1000000));
    if (j.contains("stuck_busy")) pc.smbus.stuck_busy = flag(j.at("stuck_busy"), "smbus.stuck_busy");
    if (j.contains("collision")) pc.smbus.collision = flag(j.at("collision"), "smbus.collision");
    // Leaving early is fine: with no devices there is nothing to reset or compare.
    if (!j.contains("devices")) return;
    const json& list = array(j.at("devices"), "smbus.devices");
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string field = "smbus.devices[" + std::to_string(i) + "]";
        const json& d = object(list[i], field);
        // This is the 7-bit address without the read/write bit. The bounds match those of the scan
        // further down.
        const auto address = number(required(d, field, "address"), field + ".address", 0x03, 0x77);
        // Catches two entries with the same main address, and can name the field itself. Overlaps
        // with extra addresses are left to the scan.
        if (!seen.insert(address).second) throw Bad_Field(field + ".address", "address " + hex(address) + " is used twice");
        pc.attach(parse_device(d, field, static_cast<std::uint8_t>(address)));
    }
    // A monitor chip also answers at its temperature outputs' addresses: two
    // devices must not answer one address.
    for (auto& dev : pc.devices) dev->reset();
    // Asks each device about each address after its reset, so the answers reflect the power-on
    // state, with any overrides from the scenario included.
    for (unsigned a = 0x03; a <= 0x77; ++a) {
        std::vector<std::size_t> who;
        for (std::size_t i = 0; i < pc.devices.size(); ++i)
            if (pc.devices[i]->answers(static_cast<std::uint8_t>(a))) who.push_back(i);
        // Indexes are collected in rising order, so the error is filed under the later of the two
        // devices and mentions the earlier one. The scan stops at the lowest address in conflict.
        if (who.size() > 1)
            throw Bad_Field("smbus.devices[" + std::to_string(who[1]) + "]",
                            "address " + hex(a) + " is answered by smbus.devices[" + std::to_string(who[0]) +
                                "] too (a monitor chip's temperature outputs answer at the addresses its register "
                                "0x4A names; set \"temp_outputs\": false to attach other sensors there)");
    }
}

// An error is one line on a terminal, and valid UTF-8: whatever of the file
// it quotes (a key, the bytes the JSON parser stopped at) has its control
// bytes and any byte outside a well-formed UTF-8 sequence spelled out.
std::string one_line(const std::string& text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Writes one byte as a backslash, an x and two digits: a line feed becomes \x0A. A backslash
    // already in the text is left alone, so the result cannot be turned back without doubt.
    auto escape = [&](unsigned char u) {
        out += "\\x";
        out += digits[u >> 4];
        out += digits[u & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            if (u < 0x20 || u == 0x7F) escape(u);
            else out += text[i];
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence. A stray continuation byte, or one from
        // 0xF8 up, gives 0 and is escaped.
        const std::size_t len = (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 0;
        // The length is tested against the end of the text first, so a sequence cut short there is
        // not passed on as a whole character.
        if (len != 0 && i + len <= text.size() && Is_Printable_Character(std::string_view(text).substr(i, len))) {
            out.append(text, i, len);  // one well-formed, printable character
            i += len;
        } else {
            // Only one byte is consumed, so scanning resumes at the very next one and a good
            // character after a broken byte survives.
            escape(u);
            ++i;
        }
    }
    return out;
}

}  // namespace

// On success the result holds a Pc and no error; on failure it holds an error and no Pc. Syntax is
// handled in the first try block and meaning in the second, so a syntax error is found before any
// field is looked at.
Scenario_Result Parse_Scenario(std::string_view text, const std::string& source)
{
    Scenario_Result result;
    json doc;
    try {
        // Deeper brackets are refused as they are read: no scenario needs
        // them, and the parser's callers recurse over what it built.
        doc = json::parse(text.begin(), text.end(), [](int depth, json::parse_event_t, json&) {
            // Throwing ends the parse, whereas returning false would merely discard the element
            // and read on.
            if (depth >= max_depth) throw Too_Deep{};
            return true;
        });
    } catch (const Too_Deep&) {
        result.error = one_line(source + ": brackets nested deeper than " + std::to_string(max_depth) + "; not a scenario file");
        return result;
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large for a double ("1e999").
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        if (const auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
        // "...; last read: '<the bytes>'": only an excerpt of them.
        if (const auto p = what.find("last read: '"); p != std::string::npos) {
            // 12 is the length of the text searched for, including its opening quote.
            const auto start = p + 12;
            // The search runs from the back because the quoted bytes may themselves contain an
            // apostrophe.
            const auto end = what.rfind('\'');
            const std::string read = end != std::string::npos && end > start ? what.substr(start, end - start) : what.substr(start);
            // The end of the quoted bytes is kept, not the beginning, because that is where the
            // parser stopped.
            what = what.substr(0, start) + (read.size() > excerpt_bytes ? "..." + read.substr(read.size() - excerpt_bytes) : read) + "'";
        }
        result.error = one_line(source + ": not valid JSON: " + what);
        return result;
    }
    try {
        // The Pc belongs to this block until it is moved into the result, so an exception from any
        // check below destroys it.
        auto pc = std::make_unique<Pc>();
        object(doc, "the file");
        only_keys(doc, "", {"description", "pci", "smbus"});
        if (doc.contains("description") && !doc.at("description").is_string())
            throw Bad_Field("description", "expected a text");
        // Both parts are optional: "{}" is a valid scenario with no PCI functions and no SMBus
        // section.
        if (doc.contains("pci")) parse_pci(doc.at("pci"), *pc);
        if (doc.contains("smbus")) parse_smbus(doc.at("smbus"), *pc);
        // The reset comes after all registers and devices are in place, so the machine starts from
        // what the scenario described.
        pc->reset();
        result.pc = std::move(pc);
    } catch (const Bad_Field& e) {
        result.error = one_line(source + ": " + e.what());
    } catch (const json::exception& e) {
        // The helpers test types before they read, so this handler is a backstop for an error
        // raised by the JSON library itself.
        result.error = one_line(source + ": " + e.what());
    }
    return result;
}

// Reads the whole file into memory within a size limit, then parses it. Failures to open or read
// come back in the result, not as exceptions.
Scenario_Result Load_Scenario_File(const std::string& path)
{
    // A scenario is a few kilobytes; anything far larger is not one (and
    // reading /dev/zero must not run forever).
    constexpr std::size_t max_size = 1 << 20;
    Scenario_Result r;
    // Open first, then look at what was opened: a name swapped for a FIFO
    // or a link between a look and the open can then change nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link;
        // links among the directories before it are still followed.
        r.error = path + (errno == ELOOP ? ": is a symbolic link; give the scenario file itself"
                                         : ": cannot open the scenario file: " + std::string(std::strerror(errno)));
        return r;
    }
    // Closes the descriptor on each return below, and also if an exception is thrown while the
    // text grows.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The check uses the open descriptor, not the name. It turns away directories, devices and
    // FIFOs, which O_NONBLOCK let through without waiting for a writer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = path + ": not a regular file; expected a scenario file (JSON) or a preset name";
        return r;
    }
    // This refuses a large file before any of it is read. The loop still counts, because the size
    // is only a snapshot.
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        r.error = path + ": larger than 1 MiB; not a scenario file";
        return r;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal may interrupt a read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = path + ": cannot read the scenario file: " + std::strerror(errno);
            return r;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Checking after each block limits the excess held in memory to one buffer of 4096 bytes.
        if (text.size() > max_size) {  // it grew while it was read
            r.error = path + ": larger than 1 MiB; not a scenario file";
            return r;
        }
    }
    return Parse_Scenario(text, path);
}

// A preset name takes precedence over a file of the same name; such a file can still be given as
// "./ich2".
Scenario_Result Make_Simulated_PC(const std::string& name_or_file)
{
    const std::string name = name_or_file.empty() ? std::string(default_preset) : name_or_file;
    // The list for the error text is gathered while searching, so it is complete just when no
    // preset has matched.
    std::string presets;
    for (const auto& preset : Preset_Names()) {
        if (preset == name) return Make_Preset(name);
        presets += (presets.empty() ? "" : ", ") + preset;
    }
    // A mistyped preset is no file either: say what it could have been.
    struct stat st {};
    // A name with a slash is plainly meant as a path and goes to the loader for its more exact
    // message. lstat looks at a link itself, so a dangling one counts as present and is reported
    // by the loader as a link.
    if (name.find('/') == std::string::npos && ::lstat(name.c_str(), &st) != 0 && errno == ENOENT) {
        Scenario_Result r;
        r.error = excerpt(json(name)) + " is neither a preset nor a scenario file; the presets: " + presets;
        return r;
    }
    return Load_Scenario_File(name);
}

}  // namespace sim
