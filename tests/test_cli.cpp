#include <gtest/gtest.h>
#include <sys/io.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Lock_Holder.h"
#include "Run_Program.h"

namespace {

// The tool's named locks live in a directory of the tests' own.
const std::string& lock_dir()
{
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("korvex-cli-locks-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

Run_Result cli(std::vector<std::string> args)
{
    args.insert(args.begin(), "--lock-dir=" + lock_dir());
    return Run_Program(KORVEX_CLI, args);
}

std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(Cli, DefaultMachineShowsTheControllerAsTheMainTabDoes)
{
    const auto r = cli({"--simulate=ich2-still"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Load form ...\n"
              "Scan PCI ...\n"
              "Scan PCI ended ...\n"
              "Read SMBUS ...\n"
              "Start program ... \n"
              "Vendor ID : 0x8086\n"
              "Name : Intel\u00AE\n"
              "Device ID : 0x2443\n"
              "Name : 82801BA/ICH2\n"
              "Revision : 0x02\n"
              "Bus nr. : 0x00\n"
              "Device nr. : 0x1F\n"
              "Function nr. : 0x03\n"
              "SMBUS Address : 0xE800\n"
              "Vendor name : Winbond\n"
              "Chip name : W83782d\n"
              "Vendor ID : 0x5CA3\n"
              "Device ID : 0x30\n"
              "VCOREA : 1.74\n"
              "VINR0 : 1.76\n"
              "+3.3V : 3.30\n"
              "+5V : 5.00\n"
              "+12V : 11.98\n"
              "-5V : -4.95\n"
              "-12V : -11.89\n"
              "VBAT : 3.01\n"
              "+5VSB : 5.00\n"
              "Temp 01 : 45.0\u00B0C\n"
              "Temp 02 : 40.5\u00B0C\n"
              "Temp 03 : 31.0\u00B0C\n"
              "Temp 04 : 31.0\u00B0C\n"
              "Temp 05 : 40.0\u00B0C\n"
              "Fan 1 : 4500\n"
              "Fan 2 : 4560\n"
              "Fan 3 : 4411\n");
}

TEST(Cli, JsonCarriesChipAndReadout)
{
    const auto r = cli({"--simulate=piix4-as99127f", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("chip"), nlohmann::json::parse(R"({"VendorID": 4803, "VendorName": "Asustek", "ChipID": 48, "ChipName": "AS99127F"})"));
    const auto& packet = doc.at("packet");
    EXPECT_EQ(packet.size(), 17u);
    EXPECT_EQ(packet.at("Volt7"), "-12.00");
    EXPECT_EQ(packet.at("VBat"), "n.p.");
    EXPECT_EQ(packet.at("Temp1"), "45.0\u00B0C");
    EXPECT_NE(r.out.find("\"packet\":{\"Volt1\":"), std::string::npos);  // in the order of the record
}

TEST(Cli, WatchReadsEveryIntervalUntilTerminated)
{
    const auto r = Run_Program(KORVEX_CLI, {"--lock-dir=" + lock_dir(), "--simulate", "--json", "--watch", "--interval=100"}, 1000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(count_lines(r.out), 3u);  // about ten; a loaded machine gives fewer
    std::string line;
    std::istringstream in(r.out);
    while (std::getline(in, line)) EXPECT_EQ(nlohmann::json::parse(line).at("packet").size(), 17u);
}

TEST(Cli, EveryPresetPrintsTheWholeReadout)
{
    for (const char* preset : {"ich2", "ich2-still", "ich2-w83781d", "ich2-w83783s", "ich2-w83627hf", "ich2-nochip",
                               "piix4", "piix4-as99127f", "ich", "ich0"}) {
        const auto r = cli({std::string("--simulate=") + preset});
        EXPECT_EQ(r.status, 0) << preset << ": " << r.err;
        EXPECT_EQ(count_lines(r.out), 5u + 9u + 4u + 17u) << preset;
    }
}

TEST(Cli, JsonCarriesThePciRecord)
{
    const auto r = cli({"--simulate=ich2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(count_lines(r.out), 1u);
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("pci"), nlohmann::json::parse(R"({"VendorID": 32902, "VendorName": "Intel®", "DeviceID": 9283,
        "DeviceName": "82801BA/ICH2", "Revision": 2, "Bus": 0, "Device": 31, "Func": 3, "SMBusAddress": 59392})"));
}

TEST(Cli, NoControllerGivesTheNotFoundLinesAndStatusOne)
{
    const auto r = cli({"--simulate=none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Load form ...\nScan PCI ...\nPCI chip not found or unknow !!!\nSTOP program !!!\n");
    const auto j = cli({"--simulate=none", "--json"});
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(nlohmann::json::parse(j.out).at("pci").at("SMBusAddress"), 0);
}

TEST(Cli, GetReadsOneByte)
{
    const auto spd = cli({"--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(spd.status, 0) << spd.err;
    EXPECT_TRUE(spd.out.ends_with("\n0x80\n")) << spd.out;
    const auto nobody = cli({"--simulate", "--json", "--get", "0x2E", "0x10"});
    EXPECT_EQ(nobody.status, 0);
    EXPECT_EQ(nlohmann::json::parse(nobody.out).at("get"), 0);
    const auto decimal = cli({"--simulate", "--json", "--get", "80", "2"});
    EXPECT_EQ(nlohmann::json::parse(decimal.out).at("get"), 4);
}

TEST(Cli, BadUsageIsOneLineAndStatusTwo)
{
    const std::vector<std::vector<std::string>> cases{
        {"--frobnicate"},           {"--get", "0x50"},          {"--get", "0x78", "0"}, {"--get", "0x02", "0"},
        {"--get", "0x50", "256"},   {"--get", "fifty", "0"},    {"--simulate="},        {"--simulate=/nonexistent.json"},
        {"--get", "0x50", "-1"}};
    for (const auto& args : cases) {
        const auto r = cli(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_TRUE(r.err.starts_with("korvex-cli: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, BadScenarioFileNamesFileAndField)
{
    const auto path = std::filesystem::temp_directory_path() / "korvex-cli-bad-scenario.json";
    std::ofstream(path) << R"({"smbus": {"base": "0xE800", "devices": [{"address": "0x50", "model": "eeprom"}]}})";
    const auto r = cli({"--simulate=" + path.string()});
    std::filesystem::remove(path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvex-cli: " + path.string() +
                         ": smbus.devices[0].model: unknown model \"eeprom\"; expected \"registers\", \"LM75\", \"W83781D\", \"W83782D\", \"W83783S\", \"W83627HF\", \"AS99127F\" or \"banked\"\n");
}

TEST(Cli, TraceShowsEveryPortAccess)
{
    const auto r = cli({"--simulate", "--trace", "--get", "0x50", "0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.starts_with("in32 0x0CF8 0x00000000\nout32 0x0CF8 0x80000000\nin32 0x0CFC 0x11308086\n"
                                  "out32 0x0CF8 0x00000000\n"))
        << r.err.substr(0, 200);
    // The walk up to 00:1F.3 and two more reads, then the byte cycle on the host block.
    EXPECT_NE(r.err.find("out8 0xE804 0xA1\nout8 0xE802 0x48\n"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("in8 0xE806 0x00\nin8 0xE805 0x80\n"));
}

TEST(Cli, OpensBothNamedLocksAndWaitsForTheBus)
{
    const auto smbus_lock = lock_dir() + "/Access_SMBUS.HTP.Method";
    Lock_Holder holder(smbus_lock);
    ASSERT_TRUE(holder.holding());
    // The walk needs no lock; the chip stage does.
    const auto r = cli({"--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "korvex-cli: another program has held the SMBus lock " + smbus_lock +
                         " for 3 s; try again when it is done\n");
    EXPECT_EQ(r.out, "Load form ...\nScan PCI ...\nScan PCI ended ...\nRead SMBUS ...\n");
    EXPECT_TRUE(std::filesystem::exists(lock_dir() + "/Access_ISABUS.HTP.Method"));
    holder.release();
    EXPECT_EQ(cli({"--simulate", "--get", "0x50", "0"}).status, 0);
}

TEST(Cli, UnopenableLockIsSaidOnceAndTheBusIsStillUsed)
{
    const auto r = Run_Program(KORVEX_CLI, {"--lock-dir=/nonexistent-korvex", "--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_lines(r.err), 2u) << r.err;
    EXPECT_NE(r.err.find("Access_SMBUS.HTP.Method: No such file or directory; going on without excluding"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("0x80\n"));
}

TEST(Cli, HelpAndVersion)
{
    const auto help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--simulate", "--get", "ich2", "piix4", "none", "Exit status", "setcap cap_sys_rawio+ep"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const auto version = cli({"--version"});
    EXPECT_EQ(version.out, "korvex-cli 1.10\n");
}

TEST(Cli, RealPortsRefusedIsOneLineAndStatusThree)
{
    if (ioperm(0xCF8, 8, 1) == 0) {
        ioperm(0xCF8, 8, 0);
        GTEST_SKIP() << "this machine grants port access; the refusal cannot be shown here";
    }
    const auto r = cli({});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(count_lines(r.err), 1u);
    EXPECT_TRUE(r.err.starts_with("korvex-cli: no access to the I/O ports 0x0CF8-0x0CFF (")) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
