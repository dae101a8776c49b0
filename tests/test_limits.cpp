// A user's limits file over the chip's limits, and each alarm said once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Limits.h"

namespace {

// Names every form a line may take: a whole-line comment, a blank line, a tab as separator, a
// trailing comment and a CRLF ending. The \r after -5.5 must not end up in the number. Volt2 is
// not named, so it keeps an empty User_Limit.
TEST(Limits_File, ReadingsByNameEachWithMinMaxOrBoth)
{
    const Limits_File f = Parse_Limits("# a board whose firmware left its limits at 0\n"
                                       "Volt1  min 1.50 max 1.80\n"
                                       "\n"
                                       "Fan3\tmin 2000   # the case fan\n"
                                       "Temp1 max -5.5\r\n",
                                       "limits");
    // Stops here on a refusal, because a refused text leaves the limits empty and the checks below
    // would only repeat that.
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.limits[field::Volt1], (User_Limit{1.5, 1.8}));
    EXPECT_EQ(f.limits[field::Fan3], (User_Limit{2000, std::nullopt}));
    EXPECT_EQ(f.limits[field::Temp1], (User_Limit{std::nullopt, -5.5}));
    EXPECT_EQ(f.limits[field::Volt2], User_Limit{});
    EXPECT_EQ(Parse_Limits("", "limits").error, "");
}

// The prefix is the second argument and a line number counted from 1, blank lines included: the
// repeat of Fan2 after an empty line is reported as f:3.
TEST(Limits_File, ABadLineRefusesTheWholeFileInOneLine)
{
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"Volt1 min 1.5\nvolt2 max 2", "f:2: no reading is named 'volt2'; the readings are Volt1, Volt2, Volt3, Volt4, Volt5, "
                                       "Volt6, Volt7, VBat, V5SB, Temp1, Temp2, Temp3, Temp4, Temp5, Fan1, Fan2, Fan3"},
        {"Fan1", "f:1: Fan1 has no limit: give min NUMBER, max NUMBER or both"},
        {"Fan1 low 2000", "f:1: 'low' after Fan1 is neither min nor max"},
        {"Fan1 min", "f:1: Fan1's min has no number after it"},
        {"Volt1 min 1,5", "f:1: '1,5' is no number (write 1.5, not 1,5): Volt1's min"},
        {"Volt1 max nan", "f:1: 'nan' is no number (write 1.5, not 1,5): Volt1's max"},
        {"Volt1 min 1 min 2", "f:1: Volt1's min is given twice"},
        {"Volt1 min 2 max 1", "f:1: Volt1's min is above its max"},
        {"Fan2 min 1\n\nFan2 min 2", "f:3: Fan2 is given a second time (first on line 1)"},
    };
    for (const auto& row : rows) {
        const Limits_File f = Parse_Limits(row.text, "f");
        EXPECT_EQ(f.error, row.error) << row.text;
        // The first and last rows open with a valid line, so a parser that stored limits as it
        // went would leave Volt1 or Fan2 filled here.
        EXPECT_EQ(f.limits, User_Limits{}) << "nothing read half: " << row.text;
    }
}

// The second argument says whether the user named the file; with false, a missing file reads as no
// limits and no error.
TEST(Limits_File, TheDefaultFileMayBeMissingANamedOneMayNot)
{
    const std::string missing = "/nonexistent/korvex-limits";
    EXPECT_EQ(Read_Limits_File(missing, false).error, "");
    EXPECT_EQ(Read_Limits_File(missing, true).error, "cannot read the limits file " + missing + ": No such file or directory");
    const std::string big = testing::TempDir() + "korvex-big-limits-" + std::to_string(getpid());
    // A run of '#' would parse as one comment, so nothing but the size, 70000 against 65536, can
    // refuse it. The unnamed stream closes at the end of the statement, before the file is read.
    std::ofstream(big) << std::string(70000, '#');
    EXPECT_EQ(Read_Limits_File(big, true).error, big + ": longer than 65536 bytes, which no limits file is");
    // Opening the stream again truncates the file, so the long comment is gone and one short line
    // remains.
    std::ofstream(big) << "Fan1 min 1000\n";
    EXPECT_EQ(Read_Limits_File(big, false).limits[field::Fan1].min, 1000.0);
    std::filesystem::remove(big);
}

// A readout of a W83782D with its chip's limits read: Volt1 1.744 V within
// 1.568..1.92, Fan 3 standing still (count 255) with the chip's limit 3000.
Sensor_Readout readout()
{
    Sensor_Readout r;
    r.flags.map = Chip_Map::W83782D;
    r.how.fill(Reading::Read);
    // One step is 0.016 V: 109 gives 1.744, and the limits 98 and 120 below give 1.568 and 1.92.
    r.in[0] = 109;
    r.fan = {150, 150, 255};
    r.fan_divisors = 0x50;
    r.limits.read = true;
    r.limits.in_max[0] = 120, r.limits.in_min[0] = 98;
    // Counts run against speed: 225 is the 3000 rpm expected below, so 150 is faster than the
    // minimum and 255 is past it.
    r.limits.fan_min = {225, 225, 225};
    r.limits.alarms = 1u << 11;  // fan 3
    return r;
}

TEST(Limits_In_Force, TheFilesWhereItNamesAReadingElseTheChips)
{
    User_Limits user;
    // One bound in the file replaces the chip's pair whole: the expected min is empty, not the
    // chip's 1.568.
    user[field::Volt1] = {std::nullopt, 1.7};  // the reading 1.744 is above it
    user[field::Fan1] = {5000, std::nullopt};
    const Packet_Limits l = Limits_In_Force(readout(), user);
    // The three flags are, in order, in alarm, judged, and taken from the limits file.
    EXPECT_EQ(l[field::Volt1], (Reading_Limits{std::nullopt, 1.7, std::nullopt, true, true, true}));
    EXPECT_EQ(l[field::Fan1], (Reading_Limits{5000, std::nullopt, std::nullopt, true, true, true}));
    EXPECT_EQ(l[field::Fan2], (Reading_Limits{3000, std::nullopt, std::nullopt, false, true, false}));
    EXPECT_EQ(l[field::Fan3], (Reading_Limits{3000, std::nullopt, std::nullopt, true, true, false})) << "the chip's bit";
    // A fan that stands still is below any lower limit the file gives.
    user[field::Fan3] = {100, std::nullopt};
    EXPECT_TRUE(Limits_In_Force(readout(), user)[field::Fan3].alarm);
    // A reading not read is not judged, by the file or the chip.
    Sensor_Readout silent = readout();
    // Volt1 has a limit from the file and Fan2 one from the chip, so both sources are covered. The
    // raw counts stay as they were; the mark alone must hold the judgement back.
    silent.how[field::Volt1] = silent.how[field::Fan2] = Reading::Silent;
    const Packet_Limits s = Limits_In_Force(silent, user);
    EXPECT_FALSE(s[field::Volt1].known || s[field::Volt1].alarm);
    EXPECT_FALSE(s[field::Fan2].known);
}

TEST(Alarm_Teller, EachBeginningAndEndOnceAndNothingWhileUnjudged)
{
    // The teller remembers which readings are in alarm between calls, so the updates below depend
    // on their order.
    Alarm_Teller t;
    Packet_Data texts;
    texts.Fan3 = "n.p.";
    texts.Temp1 = "70,0\u00B0C";
    Packet_Limits l;
    l[field::Fan3] = {3000, std::nullopt, std::nullopt, true, true, false};
    l[field::Temp1] = {std::nullopt, 68, 63, true, true, true};
    // Messages follow the order of the readings, not the order in which the limits were set. The
    // separator shapes the limits (68 becomes 68,0), while the reading's text is quoted as it
    // came.
    EXPECT_EQ(t.update(l, texts, ","), (std::vector<std::string>{"Temp 01 is in alarm: 70,0\u00B0C (max 68,0\u00B0C, hysteresis 63,0\u00B0C, the limits file's)",
                                                                 "Fan 3 is in alarm: n.p. (min 3000 rpm)"}));
    EXPECT_EQ(t.update(l, texts, ","), std::vector<std::string>{}) << "said once";
    Packet_Limits unjudged = l;
    // An empty entry clears the alarm flag along with the judged one, so a teller looking at the
    // alarm flag alone would announce an end here.
    unjudged[field::Fan3] = {};
    EXPECT_EQ(t.update(unjudged, texts, ","), std::vector<std::string>{}) << "a silent chip ends no alarm";
    EXPECT_TRUE(t.in_alarm(field::Fan3));
    // The entry is still judged, so this is a real end. Temp1 stays in alarm and is not told
    // again.
    l[field::Fan3].alarm = false;
    texts.Fan3 = "3103";
    EXPECT_EQ(t.update(l, texts, ","), std::vector<std::string>{"Fan 3 is out of alarm: 3103 (min 3000 rpm)"});
}

}  // namespace
