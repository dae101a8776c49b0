// The readings as node_exporter's textfile collector reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Metrics.h"
#include "common/Readout.h"

namespace {

namespace fs = std::filesystem;

// The starting point for the metrics tests: every sensor has a value. It is returned by value, so
// a test may change its own copy freely.
Metrics_Input healthy()
{
    Metrics_Input in;
    in.pci.VendorID = 0x8086;
    in.pci.DeviceID = 0x2443;
    in.pci.DeviceName = "82801BA/ICH2";
    in.pci.SMBusAddress = 0xE800;
    in.chip = {0x5CA3, "Winbond", 0x30, "W83782d"};
    in.read = true;
    auto& v = in.values;
    // Volt6 has digits to the end of a double's precision, and the sample must give them all back;
    // rounding to fewer places would fail the first test.
    v.Volt1 = 1.744, v.Volt2 = 1.76, v.Volt3 = 3.296, v.Volt4 = 4.99968, v.Volt5 = 11.9776, v.Volt6 = -4.947365647058824,
    v.Volt7 = -11.893392, v.VBat = 3.008, v.V5SB = 4.99968;
    v.Temp1 = 45, v.Temp2 = 40.5, v.Temp3 = 31, v.Temp4 = 31, v.Temp5 = 40;
    v.Fan1 = 4500, v.Fan2 = 4560, v.Fan3 = 4411;
    in.duration_seconds = 0.04;
    // The half second shows that a ten-digit number is written out in full, without an exponent or
    // lost digits.
    in.timestamp_seconds = 1797428702.5;
    // Two kinds of fault are given here; the output is expected to list the other two with 0 as
    // well, so that each counter exists before its first fault.
    in.faults_total = {{"smbus_host_stuck", 2}, {"smbus_lock_held", 0}};
    return in;
}

// The sample lines of the text, comments left out.
std::vector<std::string> samples(const std::string& text)
{
    // A blank line would be kept as a sample and so upset the counts taken from this list.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("#")) out.push_back(line);
    return out;
}

// Compares whole lines, so a value with extra digits or a missing label does not pass as a partial
// match.
bool has(const std::string& text, const std::string& line)
{
    const auto s = samples(text);
    return std::find(s.begin(), s.end(), line) != s.end();
}

TEST(Metrics, AHealthyReadoutInTheExpositionFormat)
{
    const std::string text = Metrics_Text(healthy());
    for (const char* line :
         {"korvex_temperature_celsius{sensor=\"Temp1\",label=\"Temp 01\"} 45", "korvex_temperature_celsius{sensor=\"Temp2\",label=\"Temp 02\"} 40.5",
          "korvex_voltage_volts{sensor=\"Volt1\",label=\"VCOREA\"} 1.744", "korvex_voltage_volts{sensor=\"Volt6\",label=\"-5V\"} -4.947365647058824",
          "korvex_voltage_volts{sensor=\"VBat\",label=\"VBAT\"} 3.008", "korvex_voltage_volts{sensor=\"V5SB\",label=\"+5VSB\"} 4.99968",
          "korvex_fan_rpm{sensor=\"Fan3\",label=\"Fan 3\"} 4411", "korvex_readout_success 1", "korvex_readout_duration_seconds 0.04",
          "korvex_readout_timestamp_seconds 1797428702.5", "korvex_faults_total{fault=\"smbus_host_stuck\"} 2",
          "korvex_faults_total{fault=\"smbus_lock_held\"} 0", "korvex_faults_total{fault=\"smbus_lock_refused\"} 0",
          "korvex_faults_total{fault=\"smbus_bus_fault\"} 0",
          "korvex_controller_info{device=\"82801BA/ICH2\",vendor_id=\"0x8086\",device_id=\"0x2443\",smbus=\"0xE800\"} 1",
          "korvex_chip_info{vendor=\"Winbond\",chip=\"W83782d\",vendor_id=\"0x5CA3\",chip_id=\"0x30\",known=\"true\"} 1"})
        EXPECT_TRUE(has(text, line)) << line << "\nin\n" << text;
    // 17 sensors (5 temperatures, 9 voltages, 3 fans), 2 info lines, 4 fault counters, and
    // success, duration and timestamp make 26. With HELP and TYPE for 17 families, the newline
    // count below comes to 26 + 34 = 60.
    EXPECT_EQ(samples(text).size(), 17u + 2u + 4u + 3u);
    // Each family once, with its HELP and TYPE.
    for (const char* family : {"korvex_temperature_celsius gauge", "korvex_faults_total counter", "korvex_chip_info gauge"})
        EXPECT_NE(text.find(std::string("# TYPE ") + family + "\n"), std::string::npos) << family;
    // Nine families, and the eight of limits and alarms (none judged here: no samples).
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(samples(text).size() + 2 * (9 + 8)));
}

struct Missing_Row {
    const char* name;
    // A plain function pointer, so the lambdas in the rows must not capture anything.
    void (*change)(Metrics_Input&);
    std::vector<std::string> absent;  // sensors without a sample
    // Text, not a bool, because it is appended to the metric name to form the expected line.
    const char* success;
};
// GoogleTest finds this by the type's namespace and prints the row's name instead of its raw
// bytes.
void PrintTo(const Missing_Row& r, std::ostream* os) { *os << r.name; }
class Missing_Readings : public ::testing::TestWithParam<Missing_Row> {};

// A reading that cannot be had is a missing sample, never a 0.
TEST_P(Missing_Readings, HaveNoSample)
{
    Metrics_Input in = healthy();
    GetParam().change(in);
    const std::string text = Metrics_Text(in);
    // Searches for the label without a metric name, so a sample in any family, limits and alarms
    // included, would be caught.
    for (const auto& sensor : GetParam().absent)
        EXPECT_EQ(text.find("sensor=\"" + sensor + "\""), std::string::npos) << sensor;
    EXPECT_TRUE(has(text, std::string("korvex_readout_success ") + GetParam().success));
    // The chip's identity does not hang on the readout: the line must stay even in the rows where
    // success is 0.
    EXPECT_TRUE(has(text, "korvex_chip_info{vendor=\"Winbond\",chip=\"W83782d\",vendor_id=\"0x5CA3\",chip_id=\"0x30\",known=\"true\"} 1"));
}

// Temp4 and Temp5 are left out because they go missing with 0x48 and 0x49, not with the chip at
// 0x2D.
const std::vector<std::string> chip_sensors{"Volt1", "Volt2", "Volt3", "Volt4", "Volt5", "Volt6", "Volt7", "VBat", "V5SB",
                                            "Temp1", "Temp2", "Temp3", "Fan1", "Fan2", "Fan3"};

// Success follows the chip, not the count of samples: without 0x48 and 0x49 two temperatures are
// gone and it stays 1, while a silent 0x2D makes it 0. The host_stuck row names no absent sensors
// and so checks success alone. The last lambda makes the test names from the rows, which must
// therefore be unique and hold letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Metrics, Missing_Readings,
    ::testing::Values(
        Missing_Row{"fan_not_counting", [](Metrics_Input& in) { in.values.Fan1.reset(); }, {"Fan1"}, "1"},
        Missing_Row{"temperature_out_of_range", [](Metrics_Input& in) { in.values.Temp3.reset(); }, {"Temp3"}, "1"},
        Missing_Row{"as99127f_without_battery", [](Metrics_Input& in) { in.values.VBat.reset(), in.values.V5SB.reset(); }, {"VBat", "V5SB"}, "1"},
        Missing_Row{"outputs_silent", [](Metrics_Input& in) { in.no_answer = {0x48, 0x49}; }, {"Temp4", "Temp5"}, "1"},
        Missing_Row{"chip_silent", [](Metrics_Input& in) { in.no_answer = {0x2D}; }, chip_sensors, "0"},
        Missing_Row{"host_stuck", [](Metrics_Input& in) { in.host_stuck = true; }, {}, "0"},
        Missing_Row{"lock_held", [](Metrics_Input& in) { in.read = false; },
                    {"Volt1", "VBat", "Temp1", "Temp5", "Fan1", "Fan3"}, "0"}),
    [](const auto& p) { return std::string(p.param.name); });

// The limits and alarms beside their readings: only where they were judged,
// and a fan that stands still (no speed sample) still says its alarm.
TEST(Metrics, LimitsAndAlarmsWhereTheyWereJudged)
{
    Metrics_Input in = healthy();
    // Takes the speed away but leaves the limits set below, so the alarm sample cannot depend on
    // there being a speed sample.
    in.values.Fan3.reset();
    auto& l = in.limits;
    l[field::Volt1] = {1.568, 1.92, std::nullopt, false, true, false};
    l[field::Temp1] = {std::nullopt, 68, 63, true, true, false};
    l[field::Fan3] = {3000, std::nullopt, std::nullopt, true, true, true};
    // The alarm flag is set but the judged flag is not, and the latter has to win.
    l[field::Fan2] = {3000, std::nullopt, std::nullopt, true, false, false};  // not judged: nothing
    const auto got = samples(Metrics_Text(in));
    // Hides the function of the same name and searches the list already split, so the text is not
    // built again for every line.
    auto has = [&](const std::string& line) { return std::find(got.begin(), got.end(), line) != got.end(); };
    for (const char* line : {R"(korvex_voltage_min_volts{sensor="Volt1",label="VCOREA"} 1.568)",
                             R"(korvex_voltage_max_volts{sensor="Volt1",label="VCOREA"} 1.92)",
                             R"(korvex_voltage_alarm{sensor="Volt1",label="VCOREA"} 0)",
                             R"(korvex_temperature_max_celsius{sensor="Temp1",label="Temp 01"} 68)",
                             R"(korvex_temperature_max_hyst_celsius{sensor="Temp1",label="Temp 01"} 63)",
                             R"(korvex_temperature_alarm{sensor="Temp1",label="Temp 01"} 1)",
                             R"(korvex_fan_min_rpm{sensor="Fan3",label="Fan 3"} 3000)",
                             R"(korvex_fan_alarm{sensor="Fan3",label="Fan 3"} 1)"})
        EXPECT_TRUE(has(line)) << line;
    // "_max" has no closing underscore and so takes in the hysteresis lines too. Volt1 gives 3
    // lines, Temp1 3 and Fan3 2, which makes 8 and leaves none for Fan2.
    const auto limit_lines = std::count_if(got.begin(), got.end(), [](const std::string& g) {
        return g.find("_min_") != std::string::npos || g.find("_max") != std::string::npos || g.find("_alarm") != std::string::npos;
    });
    EXPECT_EQ(limit_lines, 8);
    // A readout that did not run has no limits either.
    in.read = false;
    // The limits are still filled in here, so it is the read flag that has to keep them out.
    for (const auto& line : samples(Metrics_Text(in))) EXPECT_EQ(line.find("_alarm"), std::string::npos) << line;
}

TEST(Metrics, LabelValuesAreEscaped)
{
    Metrics_Input in = healthy();
    // Holds a quote, a backslash and a real newline. The expected line is a raw string, so its \n
    // is two characters; an unescaped newline would break the sample in two.
    in.pci.DeviceName = "a\"b\\c\nd";
    EXPECT_TRUE(has(Metrics_Text(in), R"(korvex_controller_info{device="a\"b\\c\nd",vendor_id="0x8086",device_id="0x2443",smbus="0xE800"} 1)"));
}

class Textfile : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("korvex-textfile-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Textfile, PathsAreCheckedAtStart)
{
    // An empty string means the path is accepted. The file itself does not exist yet, so only its
    // name and directory can matter.
    EXPECT_EQ(Check_Textfile_Path((dir / "korvex.prom").string()), "");
    const std::pair<std::string, std::string> bad[] = {
        {(dir / "korvex.txt").string(), "--textfile: '" + (dir / "korvex.txt").string() +
                                            "' must name a file ending in .prom, as node_exporter's textfile collector reads only those"},
        {(dir / ".prom").string(), "--textfile: '" + (dir / ".prom").string() +
                                       "' must name a file ending in .prom, as node_exporter's textfile collector reads only those"},
        {(dir / "missing" / "k.prom").string(),
         "--textfile: the directory " + (dir / "missing").string() + " does not exist; create it, or name one that does"},
    };
    // A bare ".prom" is refused although it ends in the right letters, because nothing stands
    // before the ending.
    for (const auto& [path, why] : bad) EXPECT_EQ(Check_Textfile_Path(path), why) << path;
}

TEST_F(Textfile, WrittenWholeWithMode0644AndALinkThereReplaced)
{
    const fs::path file = dir / "korvex.prom";
    const fs::path elsewhere = dir / "elsewhere";
    std::ofstream(elsewhere) << "keep\n";
    fs::create_symlink(elsewhere, file);
    // Under this mask a newly created file loses its group and other bits, 0644 becoming 0600, so
    // the writer has to set the mode itself. The mask belongs to the whole process and is put back
    // before anything is checked.
    const mode_t old = umask(077);
    const std::string problem = Write_Textfile(file.string(), "korvex_readout_success 1\n");
    umask(old);
    EXPECT_EQ(problem, "");
    // is_symlink looks at the entry itself, whereas the status call further down would follow a
    // link to its target.
    EXPECT_FALSE(fs::is_symlink(file));
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "korvex_readout_success 1\n");
    std::ifstream kept(elsewhere);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep") << "the link was followed";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The two entries are korvex.prom and elsewhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2) << "a temporary file was left";

    // With the directory gone the write must fail and say so. Only the start of the message is
    // compared, as the reason after it is the system's. TearDown can still run, since remove_all
    // accepts a path that does not exist.
    fs::remove_all(dir);
    EXPECT_TRUE(Write_Textfile(file.string(), "x\n").starts_with("cannot write the textfile " + file.string() + ": "));
}

}  // namespace
