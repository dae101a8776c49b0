#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <thread>

#include "Lock_Holder.h"
#include "helper/bus/Named_Lock.h"
#include "helper/bus/Process_Messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Named_Lock_Test : public ::testing::Test {
protected:
    // Never the machine's lock directory: other programs' locks are not ours to touch.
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

// A lock file an older install left writable by everyone is narrowed by its
// owner's open: nobody else may fill /run through it.
TEST_F(Named_Lock_Test, ALockLeftWritableIsNarrowedByItsOwner)
{
    { std::ofstream{path()}; }
    ASSERT_EQ(chmod(path().c_str(), 0666), 0);
    Named_Lock lock(named_lock::smbus_name, dir.string());
    ASSERT_TRUE(lock.is_open()) << lock.error();
    EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(Named_Lock_Test, BoundedWaitOnAnotherProcessKeepsTheWindowRunning)
{
    Lock_Holder holder(path());
    ASSERT_TRUE(holder.holding());
    Named_Lock lock(named_lock::smbus_name, dir.string());
    int messages = 0;
    Set_Process_Messages([&] { ++messages; });

    const auto start = std::chrono::steady_clock::now();
    // The holder keeps the lock until the wait has ended: a wait that did not
    // keep to its bound would never end, and is found here at a bound that
    // is minutes, for a slow, busy machine, not a margin on the 100 ms.
    auto waiting = std::async(std::launch::async, [&] { return lock.wait(100ms); });
    ASSERT_EQ(waiting.wait_for(120s), std::future_status::ready) << "the wait did not keep to its 100 ms";
    EXPECT_EQ(waiting.get(), Lock_Wait::Timed_Out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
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
        // A trace that blocked would hold the wait until a reader came: the
        // test is that reader, after a bound of minutes.
        auto waiting = std::async(std::launch::async, [&] {
            lock.trace_to(target.string());
            const Lock_Wait got = lock.wait(0ms);
            lock.release();
            return got;
        });
        if (waiting.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << "the trace into " << target << " blocked the lock";
            ::close(::open(target.c_str(), O_RDONLY | O_NONBLOCK));
        }
        EXPECT_EQ(waiting.get(), Lock_Wait::Taken) << target;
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
    EXPECT_TRUE(via_link.error().starts_with("cannot open the lock " + path() + ": it is a symbolic link, refused; "))
        << via_link.error();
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
    EXPECT_TRUE(on_dir.error().starts_with("cannot open the lock " + path() + ": it is not a regular file, refused; "))
        << on_dir.error();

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
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Named_Lock_Test, UnopenableLockSaysWhyAndWhatMendsIt)
{
    Named_Lock lock(named_lock::smbus_name, (dir / "no-such-dir").string());
    EXPECT_FALSE(lock.is_open());
    EXPECT_EQ(lock.error(), "cannot open the lock directory " + (dir / "no-such-dir").string() +
                                ": No such file or directory; give a directory of your own that nobody else can write to");
    EXPECT_EQ(lock.wait(1s), Lock_Wait::Unavailable);
    // Once it is there, the next wait opens it.
    fs::create_directory(dir / "no-such-dir");
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
}

// Where others may add or remove entries, a lock can be planted or split.
TEST_F(Named_Lock_Test, ADirectoryOthersCanWriteIsRefused)
{
    for (const auto extra : {fs::perms::group_write, fs::perms::others_write, fs::perms::all | fs::perms::sticky_bit}) {
        fs::permissions(dir, fs::perms::owner_all | extra);
        Named_Lock lock(named_lock::smbus_name, dir.string());
        EXPECT_FALSE(lock.is_open()) << static_cast<int>(extra);
        EXPECT_NE(lock.error().find("must belong to root and be writable by nobody else"), std::string::npos) << lock.error();
        EXPECT_EQ(lock.wait(0ms), Lock_Wait::Unavailable);
        EXPECT_FALSE(fs::exists(path())) << "a file was made in a directory that was refused";
    }
    fs::permissions(dir, fs::perms::owner_all);
}

// A lock file removed and made again while a program waits: the holder of
// the new file has the bus, so a flock on the old inode is no lock at all.
TEST_F(Named_Lock_Test, AReplacedFileIsLockedAgainByItsName)
{
    Named_Lock lock(named_lock::smbus_name, dir.string());
    ASSERT_TRUE(lock.is_open());
    fs::remove(path());
    Lock_Holder holder(path());  // makes the new file and holds it
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(lock.wait(50ms), Lock_Wait::Timed_Out) << "took the lock of a file that no name leads to";
    holder.release();
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    Named_Lock other(named_lock::smbus_name, dir.string());
    EXPECT_EQ(other.wait(0ms), Lock_Wait::Timed_Out) << "two holders at once";
}

// Root renames the directory away, or removes it, and makes it anew (as
// systemd-tmpfiles does): a program that kept its descriptor of the old one
// locks what the path names now, and one that lost it recovers once it is back.
TEST_F(Named_Lock_Test, ADirectoryRenamedOrRemadeIsLockedAgainByItsPath)
{
    Named_Lock lock(named_lock::smbus_name, dir.string());
    ASSERT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    lock.release();
    fs::rename(dir, dir.string() + ".old");
    fs::create_directory(dir);
    {
        Lock_Holder holder(path());
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(lock.wait(50ms), Lock_Wait::Timed_Out) << "took the lock of a directory that no path leads to";
    }
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    Named_Lock other(named_lock::smbus_name, dir.string());
    EXPECT_EQ(other.wait(0ms), Lock_Wait::Timed_Out) << "two holders at once";
    lock.release();
    fs::remove_all(dir.string() + ".old");

    fs::remove_all(dir);
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Unavailable);
    fs::create_directory(dir);
    EXPECT_EQ(lock.wait(0ms), Lock_Wait::Taken) << lock.error();
}

// Root's lock file is 0644: another user's flock(1) opens it for reading
// and still excludes the programs.
TEST_F(Named_Lock_Test, AnotherUsersScriptLocksRootsFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    Named_Lock lock(named_lock::smbus_name, dir.string());
    ASSERT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups flock --nonblock --conflict-exit-code 9 '" + path() + "' true";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 9) << "another user's script got the lock the program holds";
    lock.release();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << "another user cannot lock root's file";
    const std::string write = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo x >> \"" + path() + "\"' 2>/dev/null";
    EXPECT_NE(WEXITSTATUS(std::system(write.c_str())), 0) << "another user could write into the lock file";
}

// flock(1) in a script excludes the programs, and they exclude it.
TEST_F(Named_Lock_Test, AScriptsFlockExcludesAndIsExcluded)
{
    Named_Lock lock(named_lock::smbus_name, dir.string());
    ASSERT_EQ(lock.wait(0ms), Lock_Wait::Taken);
    const std::string command = "flock --nonblock --conflict-exit-code 9 '" + path() + "' true";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 9) << "the script got the lock the program holds";
    lock.release();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);

    // The script holds the lock until it is told to let go (or for at most
    // two minutes), whatever the machine's speed.
    const fs::path ready = dir / "ready", done = dir / "done";
    const std::string holding = "flock '" + path() + "' sh -c 'touch \"" + ready.string() + "\"; i=0; while [ ! -e \"" +
                                done.string() + "\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done' &";
    ASSERT_EQ(std::system(holding.c_str()), 0);
    for (int i = 0; i < 12000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(ready)) << "timed out after 120 s waiting for the script to hold the lock";
    EXPECT_EQ(lock.wait(50ms), Lock_Wait::Timed_Out) << "the program got the lock the script holds";
    std::ofstream{done};
    EXPECT_EQ(lock.wait(120s), Lock_Wait::Taken) << "the script's release was not seen";
}

}  // namespace
