/*
 * Feeds scenario descriptions to the simulator's loader and checks either the machine that comes
 * back or the exact error. Parse_Scenario takes JSON text and a name to put before its errors,
 * Load_Scenario_File takes a path, and Make_Simulated_PC takes a preset name or a path. Each
 * result carries a machine in pc or a message in error, so the tests look at pc before they use
 * it. Two tables drive parameterized suites: one pins the full wording of errors, the other only
 * their form. The file tests work in a temporary directory that a fixture makes and removes around
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <fstream>

#include "sim/Scenario.h"

namespace {

TEST(Scenario, BuildsTheMachineItDescribes)
{
    // Numbers are spelled in different ways on purpose: values as JSON integers or hexadecimal
    // strings, register keys as hexadecimal or decimal strings. The checks below hold only if both
    // spellings give the same number.
    const auto made = sim::Parse_Scenario(R"({
      "description": "one ICH2 and an EEPROM",
      "pci": [{"bus": 0, "device": 31, "function": 3,
               "config": {"0x00": "0x24438086", "0x08": "0x0C050002", "32": 59393}}],
      "smbus": {"base": "0xE800", "clock_hz": 100000, "busy_polls": 3, "stuck_busy": false, "collision": true,
                "devices": [{"address": "0x50", "model": "registers", "registers": {"0x00": 128, "255": "0xFF"}}]}
    })", "t.json");
    // Fatal, because the next line dereferences pc; on failure the parser's own message is the
    // output.
    ASSERT_TRUE(made.pc) << made.error;
    const sim::Pc& pc = *made.pc;
    ASSERT_EQ(pc.functions.size(), 1u);
    EXPECT_EQ(pc.functions[0].device, 31);
    EXPECT_EQ(pc.functions[0].config.at(0x00), 0x24438086u);
    // Key "32" is decimal for 0x20, and 59393 is 0xE801: the SMBus base 0xE800 with bit 0 set,
    // which marks I/O space in a PCI base address register.
    EXPECT_EQ(pc.functions[0].config.at(0x20), 0x0000E801u);
    EXPECT_EQ(pc.smbus_base, 0xE800);
    EXPECT_EQ(pc.smbus.busy_polls, 3u);
    EXPECT_EQ(pc.smbus.clock_hz, 100000u);
    EXPECT_TRUE(pc.smbus.collision);
    ASSERT_EQ(pc.devices.size(), 1u);
    // The cast is unchecked and holds only because the scenario gives this device the model
    // "registers"; the size check before it keeps the index valid.
    auto& dev = static_cast<sim::Register_Device&>(*pc.devices[0]);
    EXPECT_EQ(dev.address, 0x50);
    EXPECT_EQ(dev.regs[0x00], 128);
    // The highest register, from the decimal key "255" and the hexadecimal value "0xFF".
    EXPECT_EQ(dev.regs[0xFF], 0xFF);
}

TEST(Scenario, EmptyObjectIsAMachineWithNothingOnIt)
{
    // Both "pci" and "smbus" may be left out, so this parses without an error rather than
    // reporting a missing key.
    const auto made = sim::Parse_Scenario("{}", "t.json");
    ASSERT_TRUE(made.pc) << made.error;
    EXPECT_TRUE(made.pc->functions.empty());
    EXPECT_FALSE(made.pc->smbus_base);
}

// One rejected scenario. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores.
struct Bad_Row {
    const char* name;
    const char* text;
    const char* message;  // the whole error line after "t.json: "
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Bad_Row.
// Without it a row would be printed as raw bytes, pointers included.
void PrintTo(const Bad_Row& row, std::ostream* os) { *os << row.name; }

class Bad_Scenario : public ::testing::TestWithParam<Bad_Row> {};

TEST_P(Bad_Scenario, IsOneLineNamingTheFieldAndNoMachine)
{
    const auto made = sim::Parse_Scenario(GetParam().text, "t.json");
    EXPECT_FALSE(made.pc);
    // The whole text is compared, so rewording a parser message means changing its row too.
    EXPECT_EQ(made.error, std::string("t.json: ") + GetParam().message);
    // Equality alone would pass a row whose expected message itself held a newline; this keeps the
    // one-line rule for the table as well.
    EXPECT_EQ(made.error.find('\n'), std::string::npos);
}

// A path in a message keeps the key as the file spells it, while duplicates are found by value:
// "0x20" and "32" are one register, reported at config.32 as 0x20. Several rows sit one past a
// limit: device 32 is 0x20 against 0x1F, and clock 1000001 is 0xF4241 against 0xF4240. In
// ControlBytesInAKey the JSON escape becomes a real newline in the key, which the message must
// show as \x0A; RawNewlineInAString puts the bare byte in the JSON itself, which the parser
// refuses.
const Bad_Row bad_rows[] = {
    {"NotJson", "{\"pci\": [", "not valid JSON: parse error at line 1, column 10: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    {"NotAnObject", "[1, 2]", "the file: expected an object, got [1,2]"},
    {"UnknownTopKey", "{\"pcie\": []}", "pcie: unknown key; expected one of \"description\", \"pci\", \"smbus\""},
    {"PciNotAList", "{\"pci\": {}}", "pci: expected a list, got {}"},
    {"FunctionMissingBus", "{\"pci\": [{\"device\": 0, \"function\": 0}]}", "pci[0]: missing \"bus\""},
    {"DeviceOutOfRange", "{\"pci\": [{\"bus\": 0, \"device\": 32, \"function\": 0}]}", "pci[0].device: 0x20 is out of range 0x0..0x1F"},
    {"FunctionNegative", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": -1}]}", "pci[0].function: -1 is negative; expected 0x0..0x7"},
    {"FunctionFloat", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": 1.5}]}", "pci[0].function: expected an integer or a hexadecimal string such as \"0x1F\", got 1.5"},
    {"DecimalString", "{\"pci\": [{\"bus\": \"12\", \"device\": 0, \"function\": 0}]}", "pci[0].bus: \"12\" is not a number; expected an integer or a hexadecimal string such as \"0x1F\""},
    {"DuplicateFunction", "{\"pci\": [{\"bus\": 0, \"device\": 31, \"function\": 3}, {\"bus\": 0, \"device\": \"0x1F\", \"function\": 3}]}", "pci[1]: function 0x0:0x1F.3 (bus:device.function) is listed twice"},
    {"UnknownFunctionKey", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": 0, \"class\": 1}]}", "pci[0].class: unknown key; expected one of \"bus\", \"device\", \"function\", \"config\""},
    {"ConfigValueTooWide", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": 0, \"config\": {\"0x00\": \"0x100000000\"}}]}", "pci[0].config.0x00: 0x100000000 is out of range 0x0..0xFFFFFFFF"},
    {"ConfigUnaligned", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": 0, \"config\": {\"0x09\": 1}}]}", "pci[0].config.0x09: configuration registers are dwords: the offset must be a multiple of 4"},
    {"ConfigKeyTwice", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": 0, \"config\": {\"0x20\": 1, \"32\": 2}}]}", "pci[0].config.32: register 0x20 is given twice"},
    {"ConfigKeyNotANumber", "{\"pci\": [{\"bus\": 0, \"device\": 0, \"function\": 0, \"config\": {\"bar\": 1}}]}", "pci[0].config.bar: register \"bar\" is not a number; expected a key such as \"0x20\""},
    {"SmbusWithoutBase", "{\"smbus\": {}}", "smbus: missing \"base\""},
    {"BaseUnaligned", "{\"smbus\": {\"base\": \"0xE801\"}}", "smbus.base: 0xE801 is not a multiple of 0x10, as an I/O base of the host block must be"},
    {"ClockTooFast", "{\"smbus\": {\"base\": \"0xE800\", \"clock_hz\": 1000001}}", "smbus.clock_hz: 0xF4241 is out of range 0x0..0xF4240"},
    {"BaseZero", "{\"smbus\": {\"base\": 0}}", "smbus.base: 0x0 is out of range 0x10..0xFFF0"},
    {"StuckNotBool", "{\"smbus\": {\"base\": \"0xE800\", \"stuck_busy\": 1}}", "smbus.stuck_busy: expected true or false, got 1"},
    {"AddressOutOfRange", "{\"smbus\": {\"base\": \"0xE800\", \"devices\": [{\"address\": \"0x80\", \"model\": \"registers\"}]}}", "smbus.devices[0].address: 0x80 is out of range 0x3..0x77"},
    {"DuplicateAddress", "{\"smbus\": {\"base\": \"0xE800\", \"devices\": [{\"address\": 80, \"model\": \"registers\"}, {\"address\": \"0x50\", \"model\": \"registers\"}]}}", "smbus.devices[1].address: address 0x50 is used twice"},
    {"UnknownModel", "{\"smbus\": {\"base\": \"0xE800\", \"devices\": [{\"address\": \"0x50\", \"model\": \"eeprom\"}]}}", "smbus.devices[0].model: unknown model \"eeprom\"; expected \"registers\", \"LM75\", \"W83781D\", \"W83782D\", \"W83783S\", \"W83627HF\", \"AS99127F\" or \"banked\""},
    {"ModelMissing", "{\"smbus\": {\"base\": \"0xE800\", \"devices\": [{\"address\": \"0x50\"}]}}", "smbus.devices[0]: missing \"model\""},
    {"RegisterTooBig", "{\"smbus\": {\"base\": \"0xE800\", \"devices\": [{\"address\": \"0x50\", \"model\": \"registers\", \"registers\": {\"0x00\": 256}}]}}", "smbus.devices[0].registers.0x00: 0x100 is out of range 0x0..0xFF"},
    {"ControlBytesInAKey", "{\"pc\\ni\": 1}", "pc\\x0Ai: unknown key; expected one of \"description\", \"pci\", \"smbus\""},
    {"RawNewlineInAString", "{\"pci\": \"a\nb\"}", "not valid JSON: parse error at line 2, column 0: syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"a<U+000A>'"},
    // Found by the fuzzer: a number too large for a double threw past the parser.
    {"NumberOverflow", "{\"smbus\": {\"base\": 99E800}}", "not valid JSON: number overflow parsing '99E800'"},
    {"RegisterKeyTooBig", "{\"smbus\": {\"base\": \"0xE800\", \"devices\": [{\"address\": \"0x50\", \"model\": \"registers\", \"registers\": {\"0x100\": 1}}]}}", "smbus.devices[0].registers.0x100: register 0x100 is out of range 0x00..0xFF"},
};

INSTANTIATE_TEST_SUITE_P(Scenario, Bad_Scenario, ::testing::ValuesIn(bad_rows),
                         [](const auto& p) { return std::string(p.param.name); });

class Scenario_File : public ::testing::Test {
protected:
    // The test's name keeps the tests of this fixture out of each other's directories.
    // current_test_info() is null outside a running test, but GoogleTest builds the fixture object
    // within one, so this initializer may use it.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("korvex-scenario-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    // Runs after a failed ASSERT too. remove_all deletes a symbolic link itself and does not
    // follow it.
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(Scenario_File, ReadsAFileAndNamesItInErrors)
{
    const auto good = dir / "good.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(good) << R"({"smbus": {"base": "0xE800"}})";
    EXPECT_TRUE(sim::Load_Scenario_File(good.string()).pc);

    const auto bad = dir / "bad.json";
    std::ofstream(bad) << R"({"smbus": {"base": "0xE800", "busy": 1}})";
    const auto made = sim::Load_Scenario_File(bad.string());
    EXPECT_FALSE(made.pc);
    // The prefix is the path as it was passed in. "busy" is refused although "busy_polls" begins
    // with it: keys must match whole.
    EXPECT_EQ(made.error, bad.string() + ": smbus.busy: unknown key; expected one of \"base\", \"clock_hz\", \"busy_polls\", "
                                         "\"stuck_busy\", \"collision\", \"devices\"");
}

TEST(Scenario_Name, AMistypedPresetListsThePresets)
{
    const auto r = sim::Make_Simulated_PC("ich3");
    EXPECT_FALSE(r.pc);
    // The list is spelled out in order, so adding, renaming or moving a preset changes this text.
    EXPECT_EQ(r.error, "\"ich3\" is neither a preset nor a scenario file; the presets: ich2, ich2-still, ich2-fan-alarm, ich2-w83781d, "
                       "ich2-w83783s, ich2-w83627hf, ich2-nochip, piix4, piix4-as99127f, ich, ich0, none");
    // A path is a file, and says what the file system said.
    EXPECT_EQ(sim::Make_Simulated_PC("./ich3").error, "./ich3: cannot open the scenario file: No such file or directory");
}

TEST_F(Scenario_File, UnreadableThingsAreRefusedInOneLine)
{
    const auto missing = (dir / "missing.json").string();
    EXPECT_EQ(sim::Load_Scenario_File(missing).error, missing + ": cannot open the scenario file: No such file or directory");
    // Linux lets a directory be opened for reading, so a failed open would not catch this case;
    // the type of the file has to.
    EXPECT_EQ(sim::Load_Scenario_File(dir.string()).error,
              dir.string() + ": not a regular file; expected a scenario file (JSON) or a preset name");
    const auto big = dir / "big.json";
    // 2u << 20 is 2097152 bytes, twice the limit. Blanks alone are not valid JSON either, so the
    // message shows that size was the reason.
    std::ofstream(big) << std::string(2u << 20, ' ');
    EXPECT_EQ(sim::Load_Scenario_File(big.string()).error, big.string() + ": larger than 1 MiB; not a scenario file");
    // Opened without blocking, then looked at: a FIFO never makes it wait for a writer.
    const auto fifo = dir / "fifo.json";
    // Fatal, since without the FIFO the load would only report a missing file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sim::Load_Scenario_File(fifo.string()).error,
              fifo.string() + ": not a regular file; expected a scenario file (JSON) or a preset name");
    const auto good = dir / "good.json";
    std::ofstream(good) << "{}";
    const auto link = dir / "link.json";
    // The target is a valid scenario, so the link alone can cause the refusal.
    std::filesystem::create_symlink(good, link);
    EXPECT_EQ(sim::Load_Scenario_File(link.string()).error, link.string() + ": is a symbolic link; give the scenario file itself");
}

// Brackets `depth` deep under "pci".
std::string nested(int depth) { return "{\"pci\": " + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}"; }

// nested(63) passes the depth limit and fails later, because pci[0] is itself a list. That list is
// 62 deep and would print as 124 brackets; the excerpt stops after 60 characters and adds "...".
TEST(Scenario, NestingIsBoundedAndSaidInOneLine)
{
    // 64 levels in all: the object and 63 lists. Deeper is refused as it is read.
    EXPECT_EQ(sim::Parse_Scenario(nested(63), "t.json").error, "t.json: pci[0]: expected an object, got " + std::string(60, '[') + "...");
    // 65 levels with the object, the first depth refused.
    EXPECT_EQ(sim::Parse_Scenario(nested(64), "t.json").error, "t.json: brackets nested deeper than 64; not a scenario file");
    // Code that recursed once per level could run out of stack here; the answer must be the same
    // as at 65.
    EXPECT_EQ(sim::Parse_Scenario(nested(200000), "t.json").error, "t.json: brackets nested deeper than 64; not a scenario file");
}

// True when `text` is well-formed UTF-8 without control characters.
bool clean_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, 0xC3 would otherwise be -61 and pass as below 0x80.
        const auto u = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length: 0xC3 & 0xE0 is 0xC0, so 2. A stray
        // continuation byte such as 0x80, or 0xFF, gives 0.
        const std::size_t len = u < 0x80 ? 1 : (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 0;
        // The length test must come before the loop below, which reads up to text[i + len - 1]. A
        // lone 0xC3 at the end needs two bytes and fails here. Newlines count as control
        // characters, so a passing error is also one line.
        if (len == 0 || i + len > text.size() || (len == 1 && (u < 0x20 || u == 0x7F))) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    // Empty text passes too, so the caller checks separately that no machine was made.
    return true;
}

struct Hostile_Text {
    const char* name;
    // Owns its bytes, since rows are built at run time with thousands of repeated characters.
    std::string text;
};
void PrintTo(const Hostile_Text& r, std::ostream* os) { *os << r.name; }
class Hostile_Scenario : public ::testing::TestWithParam<Hostile_Text> {};

// Whatever the file holds, its error quotes a short excerpt, in valid UTF-8.
TEST_P(Hostile_Scenario, ErrorIsShortAndValidUtf8)
{
    const auto made = sim::Parse_Scenario(GetParam().text, "t.json");
    EXPECT_FALSE(made.pc);
    EXPECT_TRUE(clean_utf8(made.error)) << made.error;
    // Counts bytes, against inputs of 5000 and more: an error that echoed a whole key or value
    // would fail.
    EXPECT_LT(made.error.size(), 300u) << made.error;
}

// 0xC3 opens a two-byte character that never gets its second byte. In model_not_utf8 it stands in
// an ordinary literal between two raw ones, because raw literals do not process escapes.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Hostile_Scenario,
    ::testing::Values(Hostile_Text{"long_key", "{\"" + std::string(5000, 'k') + "\": 1}"},
                      Hostile_Text{"long_value", "{\"pci\": \"" + std::string(5000, 'v') + "\"}"},
                      Hostile_Text{"long_unterminated_string", "{\"pci\": \"" + std::string(5000, 'v')},
                      Hostile_Text{"half_a_character", "{\"pci\": [\xC3"},
                      Hostile_Text{"half_a_character_in_a_key", "{\"p\xC3\": 1}"},
                      Hostile_Text{"broken_bytes_in_a_value", "{\"pci\": \"\xFF\xFE\"}"},
                      Hostile_Text{"model_not_utf8", R"({"smbus": {"base": "0xE800", "devices": [{"address": "0x50", "model": ")" "\xC3" R"("}]}})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Scenario, EveryPresetParses)
{
    // Takes the names from the simulator, so a new preset is covered without an edit; the checks
    // are not fatal, so one broken preset does not hide the others.
    for (const auto& name : sim::Preset_Names()) {
        const auto made = sim::Make_Preset(name);
        EXPECT_TRUE(made.pc) << made.error;
        EXPECT_FALSE(sim::Preset_Description(name).empty()) << name;
    }
    EXPECT_TRUE(sim::Make_Simulated_PC("").pc);
}

}  // namespace
