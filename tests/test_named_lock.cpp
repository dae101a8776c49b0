#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Lock_Holder.h"
#include "bus/Named_Lock.h"
#include "bus/Process_Messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Named_Lock_Test : public ::testing::Test {
protected:
    // Never the machine's /run/lock: other programs' locks are not ours to touch.
    fs::path dir = fs::temp_directory_path() / ("korvex-locks-" + std::to_string(getpid()));
    std::string path() const { return (dir / std::string(named_lock::smbus_name)).string(); }
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override
    {
        Set_Process_Messages(nullptr);
        fs::remove_all(dir);
    }
};

TEST_F(Named_Lock_Test, OpenDoesNotTakeAndWaitTakes)
{
    Named_Lock lock(named_lock::smbus_name, dir.string());
    ASSERT_TRUE(lock.is_open()) << lock.error();
    EXPECT_EQ(lock.path(), path());
    {
        // Opened, not taken: a second opener can still take it.
        Named_Lock other(named_lock::smbus_name, dir.string());
        EXPECT_EQ(other.wait(0ms), Lock_Wait::Taken);
        other.release();
    }
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    Named_Lock other(named_lock::smbus_name, dir.string());
    EXPECT_EQ(other.wait(20ms), Lock_Wait::Timed_Out);
    lock.release();
    EXPECT_EQ(other.wait(0ms), Lock_Wait::Taken);
}

TEST_F(Named_Lock_Test, BoundedWaitOnAnotherProcessKeepsTheWindowRunning)
{
    Lock_Holder holder(path());
    ASSERT_TRUE(holder.holding());
    Named_Lock lock(named_lock::smbus_name, dir.string());
    int messages = 0;
    Set_Process_Messages([&] { ++messages; });

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.wait(100ms), Lock_Wait::Timed_Out);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 100ms);
    // The bound asked for, not the default 3 s; the margin is for a loaded machine.
    EXPECT_LT(waited, 2s);
    EXPECT_GT(messages, 0);

    holder.release();
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
}

// A trace goes into a regular file or nowhere: a FIFO with nobody reading
// would block the bus sequence, a device is no file to append to.
TEST_F(Named_Lock_Test, TraceOnlyIntoARegularFile)
{
    const fs::path fifo = dir / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& target : {fifo, fs::path("/dev/null")}) {
        Named_Lock lock(named_lock::smbus_name, dir.string());
        lock.trace_to(target.string());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken) << target;
        lock.release();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << target;
    }
    const fs::path file = dir / "trace.txt";
    Named_Lock lock(named_lock::smbus_name, dir.string());
    lock.trace_to(file.string());
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    lock.release();
    EXPECT_GT(fs::file_size(file), 0u);
}

TEST_F(Named_Lock_Test, HolderKilledFreesTheLock)
{
    Lock_Holder holder(path());
    ASSERT_TRUE(holder.holding());
    Named_Lock lock(named_lock::smbus_name, dir.string());
    EXPECT_EQ(lock.wait(10ms), Lock_Wait::Timed_Out);
    holder.kill_hard();
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
}

TEST_F(Named_Lock_Test, PlantedLinkOrDirectoryIsRefusedUntouched)
{
    const fs::path target = dir / "target";
    std::ofstream(target) << "precious";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, path());
    Named_Lock via_link(named_lock::smbus_name, dir.string());
    EXPECT_FALSE(via_link.is_open());
    EXPECT_EQ(via_link.error(), "cannot open the lock " + path() + ": it is a symbolic link, refused");
    EXPECT_EQ(via_link.wait(0ms), Lock_Wait::Unavailable);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A dangling link must not create its target either.
    fs::remove(path());
    fs::create_symlink(dir / "nowhere", path());
    EXPECT_FALSE(Named_Lock(named_lock::smbus_name, dir.string()).is_open());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    fs::remove(path());
    fs::create_directory(path());
    Named_Lock on_dir(named_lock::smbus_name, dir.string());
    EXPECT_FALSE(on_dir.is_open());
    EXPECT_EQ(on_dir.error(), "cannot open the lock " + path() + ": it is not a regular file, refused");

    fs::remove(path());
    ASSERT_EQ(mkfifo(path().c_str(), 0666), 0);
    EXPECT_FALSE(Named_Lock(named_lock::smbus_name, dir.string()).is_open());  // and did not block
}

TEST_F(Named_Lock_Test, FileIsUsableByEveryUserWhateverTheUmask)
{
    const mode_t old = umask(077);
    Named_Lock lock(named_lock::smbus_name, dir.string());
    umask(old);
    ASSERT_TRUE(lock.is_open());
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Named_Lock_Test, UnopenableLockSaysWhy)
{
    Named_Lock lock(named_lock::smbus_name, (dir / "no-such-dir").string());
    EXPECT_FALSE(lock.is_open());
    EXPECT_EQ(lock.error(), "cannot open the lock " + (dir / "no-such-dir").string() + "/" +
                                std::string(named_lock::smbus_name) + ": No such file or directory");
    EXPECT_EQ(lock.wait(1s), Lock_Wait::Unavailable);
}

}  // namespace
