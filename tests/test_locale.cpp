/*
 * Checks which decimal separator is taken from the locale variables, and that the console tool
 * writes its readings with it. The fixture compiles two locales once for the suite, then points
 * LOCPATH at them and clears the variables before each test, so the caller's own locale has no
 * say. One test sets the variables and asks the function in this process; the other sets LANG and
 * starts the tool, which has to pick it up from its environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Run_Program.h"
#include "helper/sensor/winbond.h"

namespace {

namespace fs = std::filesystem;

// Locales of our own, compiled into a directory that LOCPATH points at, so
// the test needs nothing installed system-wide but the locale sources.
class Locale_Env : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = fs::temp_directory_path() / ("korvex-locales-" + std::to_string(getpid()));
        fs::create_directories(dir);
        for (const char* name : {"de_DE", "en_US"}) {
            const std::string cmd = "localedef -i " + std::string(name) + " -f UTF-8 " + (dir / (std::string(name) + ".UTF-8")).string() + " >/dev/null 2>&1";
            // One failure settles it: made stays false, the next locale is not tried, and SetUp
            // skips the tests.
            made = made && std::system(cmd.c_str()) == 0;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    void SetUp() override
    {
        if (!made) GTEST_SKIP() << "localedef could not build the test locales (Debian package: locales)";
        setenv("LOCPATH", dir.c_str(), 1);
        for (const char* v : {"LC_ALL", "LC_NUMERIC", "LANG"}) unsetenv(v);
    }
    void TearDown() override
    {
        unsetenv("LOCPATH");
        for (const char* v : {"LC_ALL", "LC_NUMERIC", "LANG"}) unsetenv(v);
    }
    static inline fs::path dir;
    static inline bool made = true;
};

TEST_F(Locale_Env, SeparatorFollowsTheVariablesInPosixOrder)
{
    struct Row {
        const char* lc_all;
        const char* lc_numeric;
        const char* lang;
        const char* separator;
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr, "."},
        {nullptr, nullptr, "de_DE.UTF-8", ","},
        {nullptr, "de_DE.UTF-8", "en_US.UTF-8", ","},
        {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "."},
        {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ","},
        {"", "de_DE.UTF-8", nullptr, ","},           // empty counts as unset
        {nullptr, nullptr, "xx_XX.UTF-8", "."},      // not installed
        {nullptr, nullptr, "C", "."},
    };
    for (const auto& r : rows) {
        for (auto [var, value] : {std::pair{"LC_ALL", r.lc_all}, {"LC_NUMERIC", r.lc_numeric}, {"LANG", r.lang}}) {
            // Tests the pointer, not the text: nullptr unsets the variable, while "" sets it to
            // empty, which is the case the sixth row needs.
            if (value)
                setenv(var, value, 1);
            else
                unsetenv(var);
        }
        // The variables change from row to row within one process, so an answer remembered from
        // the first call would fail here.
        EXPECT_EQ(Read_Decimal_Separator(), r.separator)
            << (r.lc_all ? r.lc_all : "-") << " " << (r.lc_numeric ? r.lc_numeric : "-") << " " << (r.lang ? r.lang : "-");
    }
}

TEST_F(Locale_Env, ConsoleToolWritesTheLocalesSeparator)
{
    setenv("LANG", "de_DE.UTF-8", 1);
    const auto r = Run_Program(KORVEX_CLI, {"--lock-dir=" + dir.string(), "--simulate=ich2-still"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text output rounds 1.744 to two places, while the JSON value below keeps it whole.
    EXPECT_NE(r.out.find("VCOREA : 1,74\n"), std::string::npos);
    EXPECT_NE(r.out.find("Temp 02 : 40,5\u00B0C\n"), std::string::npos);
    EXPECT_NE(r.out.find("Fan 1 : 4500\n"), std::string::npos);
    // --json keeps the window's texts, and gives scripts the numbers whatever the locale.
    const auto j = Run_Program(KORVEX_CLI, {"--lock-dir=" + dir.string(), "--simulate=ich2-still", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find(R"("Volt1":"1,74")"), std::string::npos) << j.out;
    // The number keeps its point under a German locale, since a comma would end the value in JSON.
    EXPECT_NE(j.out.find(R"("Volt1":{"caption":"VCOREA","value":1.744,"min":1.568,"max":1.92,"alarm":false})"), std::string::npos) << j.out;
}

}  // namespace
