// The one step from a readout's record to its texts and readings: what each
// way of getting a reading means for both.
#include <gtest/gtest.h>

#include "common/Readout.h"

namespace {

// A fresh record for each caller to alter. Fan 1 works out as 1350000 / (150 * 2) = 4500, while
// the counts 255 and 0 both mean that there is no fan speed to show.
Sensor_Readout w83782d_record()
{
    Sensor_Readout r;
    r.flags = {false, Winbond_Model::W83782D};
    r.in = {208, 109, 206, 188, 200, 208, 208};
    r.temp1 = 35;
    r.fan = {150, 255, 0};
    r.fan_divisors = 0x50;  // fan 1 divided by 2, fan 2 by 2
    r.temp2 = 40, r.temp2_low = 0x80;
    r.temp3 = 0xFF, r.temp3_low = 0x80;  // -0.5 degrees: out of range
    r.temp4 = 36, r.temp5 = 41;
    r.v5sb = 188, r.vbat = 190;
    return r;
}

// The second argument of Packet_Texts is the decimal separator. An out-of-range temperature still
// has a text, 0,0, but its reading is empty, so a caller has to test a reading before using it.
TEST(Readout, TextsAndReadingsComeFromTheRegistersAlone)
{
    const Sensor_Readout r = w83782d_record();
    const Packet_Data p = Packet_Texts(r, ",");
    EXPECT_EQ(p.Volt1, "3,33");
    EXPECT_EQ(p.Volt6, "-28,58") << "the W83782D's -5V";
    EXPECT_EQ(p.Temp1, "43,0\u00B0C");
    EXPECT_EQ(p.Temp2, "40,5\u00B0C");
    EXPECT_EQ(p.Temp3, "0,0\u00B0C");
    EXPECT_EQ(p.Temp4, "36,0\u00B0C");
    EXPECT_EQ(p.Fan1, "4500");
    EXPECT_EQ(p.Fan2, "n.p.");
    EXPECT_EQ(p.Fan3, "n.p.");
    EXPECT_EQ(p.V5SB, "5,05");
    EXPECT_EQ(Packet_Texts(r, ".").Volt1, "3.33");
    const Packet_Values v = Packet_Readings(r);
    // The reading keeps the full 3.328, which the text rounds to 3.33.
    EXPECT_DOUBLE_EQ(*v.Volt1, 208 * 0.016);
    EXPECT_EQ(v.Temp2, 40.5);
    EXPECT_FALSE(v.Temp3) << "out of range";
    EXPECT_FALSE(v.Fan2 || v.Fan3) << "no fan";
    EXPECT_EQ(v.Fan1, 4500);
}

// Late and Silent leave the text alone and drop only the reading; Absent replaces the text as
// well.
TEST(Readout, EachWayOfNotReadingShowsAsThePartSaysAndHasNoReading)
{
    struct Row {
        Reading how;
        const char* volt1;
        const char* temp1;
    };
    const Row rows[] = {
        {Reading::Late, "3.33", "43.0\u00B0C"},    // the text as the bytes make it
        {Reading::Silent, "3.33", "43.0\u00B0C"},
        {Reading::Absent, "n.p.", "n.p."},
    };
    for (const auto& row : rows) {
        // Built anew for every row, so that no mark carries over from the row before.
        Sensor_Readout r = w83782d_record();
        r.how[field::Volt1] = r.how[field::Temp1] = row.how;
        const Packet_Data p = Packet_Texts(r, ".");
        EXPECT_EQ(p.Volt1, row.volt1);
        EXPECT_EQ(p.Temp1, row.temp1);
        const Packet_Values v = Packet_Readings(r);
        EXPECT_FALSE(v.Volt1 || v.Temp1) << static_cast<int>(row.how);
        EXPECT_TRUE(v.Volt2) << "a reading beside them stays";
    }
}

// The registers for both voltages are still filled in the record, so it is the chip flags that
// suppress them.
TEST(Readout, TheAS99127FHasNoBatteryOrStandbyWhateverTheRecordSays)
{
    Sensor_Readout r = w83782d_record();
    r.flags = {true, Winbond_Model::None};
    const Packet_Data p = Packet_Texts(r, ".");
    EXPECT_EQ(p.VBat, "n.p.");
    EXPECT_EQ(p.V5SB, "n.p.");
    EXPECT_EQ(p.Volt5, "12.89") << "its own +12V factor";
    EXPECT_FALSE(Packet_Readings(r).VBat);
}

TEST(Readout, DevicesMarkTheirOwnReadingsOnly)
{
    Sensor_Readout r = w83782d_record();
    // The first list names silent devices and the second absent ones: 0x49 silences Temp5, and
    // 0x48 makes Temp4 absent.
    Mark_Devices(r, {0x49}, {0x48});
    EXPECT_EQ(r.how[field::Temp4], Reading::Absent);
    EXPECT_EQ(r.how[field::Temp5], Reading::Silent);
    EXPECT_EQ(r.how[field::Temp3], Reading::Read);
    // Marks add up over calls: this one has an empty absent list, yet Temp4 keeps its earlier
    // mark.
    Mark_Devices(r, {0x2D}, {});
    EXPECT_EQ(r.how[field::Temp4], Reading::Absent) << "absent stays absent";
    EXPECT_EQ(r.how[field::Volt1], Reading::Silent);
    EXPECT_EQ(Packet_Texts(r, ".").Temp4, "n.p.");
    EXPECT_EQ(Packet_Texts(r, ".").Temp5, "41.0\u00B0C");
}

}  // namespace
