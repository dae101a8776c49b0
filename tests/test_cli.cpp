#include <gtest/gtest.h>
#include <sys/io.h>

#include <filesystem>
#include <fstream>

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
    const auto r = cli({"--simulate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Load form ...\n"
              "Scan PCI ...\n"
              "Scan PCI ended ...\n"
              "Vendor ID : 0x8086\n"
              "Name : Intel\u00AE\n"
              "Device ID : 0x2443\n"
              "Name : 82801BA/ICH2\n"
              "Revision : 0x02\n"
              "Bus nr. : 0x00\n"
              "Device nr. : 0x1F\n"
              "Function nr. : 0x03\n"
              "SMBUS Address : 0xE800\n");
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

TEST(Cli, EveryPresetRuns)
{
    for (const char* preset : {"ich2", "piix4", "ich", "ich0"}) {
        const auto r = cli({std::string("--simulate=") + preset});
        EXPECT_EQ(r.status, 0) << preset << ": " << r.err;
        EXPECT_NE(r.out.find("Scan PCI ended ..."), std::string::npos) << preset;
    }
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
    // The walk needs no lock; the byte read does.
    EXPECT_EQ(cli({"--simulate"}).status, 0);
    const auto r = cli({"--simulate", "--get", "0x50", "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "korvex-cli: another program has held the SMBus lock " + smbus_lock +
                         " for 3 s; try again when it is done\n");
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
