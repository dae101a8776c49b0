#include "helper/bus/Kernel_Bus.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/Fd.h"
#include "common/MyUtils.h"

namespace fs = std::filesystem;

std::string Pci_Device_Dir(const std::string& sysfs, std::uint8_t bus, std::uint8_t device, std::uint8_t function)
{
    return sysfs + "/bus/pci/devices/" + Pci_Location_Name(bus, device, function);
}

std::string Pci_Location_Name(std::uint8_t bus, std::uint8_t device, std::uint8_t function)
{
    return Lower_Hex("0000:" + Hex_Str(bus, 2) + ":" + Hex_Str(device, 2) + "." + std::to_string(function & 7));
}

namespace {

std::string device_dir(const std::string& sysfs, const PCI_Info& p) { return Pci_Device_Dir(sysfs, p.Bus, p.Device, p.Func); }

}  // namespace

std::string Bound_Driver(const std::string& sysfs, const PCI_Info& found)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(fs::path(device_dir(sysfs, found)) / "driver", ec);
    return ec ? std::string{} : link.filename().string();
}

Kernel_Adapter Find_Adapter(const std::string& sysfs, const PCI_Info& found)
{
    Kernel_Adapter a;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device_dir(sysfs, found), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("i2c-")) continue;
        int n = -1;
        const auto [p, e] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
        if (e != std::errc{} || p != name.data() + name.size() || n < 0) continue;
        // The directory lists them in no set order.
        if (a.number >= 0 && a.number < n) continue;
        a.number = n;
        std::ifstream in(entry.path() / "name");
        a.name.clear();
        std::getline(in, a.name);
    }
    return a;
}

Sysfs_Config_Backend::Sysfs_Config_Backend(std::string sysfs) : sysfs_(std::move(sysfs))
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysfs_ + "/bus/pci/devices", ec)) {
        // "0000:00:1f.3": domain 0 only, as configuration mechanism #1 sees it.
        const std::string n = entry.path().filename().string();
        unsigned bus = 0, dev = 0, fn = 0;
        if (n.size() != 12 || !n.starts_with("0000:") || n[7] != ':' || n[10] != '.') continue;
        if (std::from_chars(n.data() + 5, n.data() + 7, bus, 16).ec != std::errc{} ||
            std::from_chars(n.data() + 8, n.data() + 10, dev, 16).ec != std::errc{} ||
            std::from_chars(n.data() + 11, n.data() + 12, fn, 10).ec != std::errc{} || dev > 31 || fn > 7)
            continue;
        dirs_[bus << 8 | dev << 3 | fn] = entry.path().string();
        present_.set(bus << 8 | dev << 3 | fn);
    }
}

void Sysfs_Config_Backend::out32(std::uint16_t port, std::uint32_t value)
{
    if (port == pci::config_address_port) address_ = value;
}

std::uint32_t Sysfs_Config_Backend::in32(std::uint16_t port)
{
    if (port == pci::config_address_port) return address_;
    if (port != pci::config_data_port || !(address_ & pci::config_enable)) return pci::no_function;
    const std::uint32_t location = (address_ >> 8) & 0xFFFF;
    // The walk asks at 65,536 locations, and the kernel lists a few dozen
    // devices at most: an empty location costs one bit's test.
    if (!present_[location]) return pci::no_function;
    return read_config(location, static_cast<std::uint8_t>(address_ & 0xFC));
}

std::uint32_t Sysfs_Config_Backend::read_config(std::uint32_t location, std::uint8_t reg)
{
    const auto it = dirs_.find(location);
    // The kernel reads the device's configuration space for every byte
    // asked of its file (on a virtual machine each read a trap to the
    // hypervisor), so the walk asks for the one register it needs: a
    // device's identifier, and a controller's base and revision.
    std::uint8_t b[4] = {};
    const Fd file(::open((it->second + "/config").c_str(), O_RDONLY | O_CLOEXEC));
    if (file.is_open() && ::pread(file.get(), b, sizeof b, reg) == static_cast<ssize_t>(sizeof b))
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    // Past what this user may read. The PIIX4's SMBus base is in the name
    // of the adapter its driver made: "SMBus PIIX4 adapter at 0700".
    if (reg == pci::reg_piix4_smbus_base) {
        PCI_Info where;
        where.Bus = static_cast<std::uint8_t>(location >> 8);
        where.Device = static_cast<std::uint8_t>((location >> 3) & 0x1F);
        where.Func = static_cast<std::uint8_t>(location & 7);
        const Kernel_Adapter a = Find_Adapter(sysfs_, where);
        const auto at = a.name.rfind(" at ");
        unsigned base = 0;
        if (at != std::string::npos &&
            std::from_chars(a.name.data() + at + 4, a.name.data() + a.name.size(), base, 16).ec == std::errc{} && base <= 0xFFF0)
            return base | 1u;  // as the register holds it: the I/O-space bit set
        hidden_base_ = fs::path(it->second).filename().string();
    }
    return 0;
}

namespace {

// IORESOURCE_IO in the flags column of a `resource` file.
constexpr unsigned long long resource_io = 0x100;
// The ICH family's SMBus base register 0x20 is BAR 4: line 4 of `resource`.
constexpr std::size_t ich_smbus_bar = 4;

struct Io_Range {
    unsigned long long first, last;
    std::size_t line;
};

std::vector<Io_Range> io_ranges(const fs::path& device_dir)
{
    std::vector<Io_Range> ranges;
    std::ifstream in(device_dir / "resource");
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        unsigned long long v[3] = {};
        const char* p = line.data();
        const char* end = line.data() + line.size();
        bool ok = true;
        for (auto& x : v) {
            while (p < end && *p == ' ') ++p;
            if (end - p > 2 && p[0] == '0' && p[1] == 'x') p += 2;
            const auto r = std::from_chars(p, end, x, 16);
            ok = ok && r.ec == std::errc{};
            p = r.ptr;
        }
        if (ok && (v[2] & resource_io) && v[1] >= v[0] && v[1] != 0) ranges.push_back({v[0], v[1], n});
    }
    return ranges;
}

std::string hex4(unsigned long long v) { return "0x" + Hex_Str(static_cast<std::uint32_t>(v), 4); }

}  // namespace

std::string Base_Conflict(const std::string& sysfs, const PCI_Info& found, unsigned block_size)
{
    const unsigned long long first = found.SMBusAddress, last = first + block_size - 1;
    const std::string own = Pci_Location_Name(found.Bus, found.Device, found.Func);
    const std::string what = "the SMBus base " + hex4(first) + " of the " + found.DeviceName + " at " + own;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysfs + "/bus/pci/devices", ec)) {
        const std::string name = entry.path().filename().string();
        for (const Io_Range& r : io_ranges(entry.path())) {
            if (name == own) {
                // The kernel's own record of the ICH's base register, which
                // it moves when it reassigns the range: it must agree.
                const std::uint32_t id = std::uint32_t{found.DeviceID} << 16 | found.VendorID;
                if (SMBus_Base_Register(id) == pci::reg_ich_smbus_base && r.line == ich_smbus_bar && r.first != first)
                    return what + " is not where the kernel placed that register's range (" + hex4(r.first) + "-" +
                           hex4(r.last) + "): the controller is not used";
                continue;
            }
            if (r.first <= last && first <= r.last)
                return what + " lies in the I/O range " + hex4(r.first) + "-" + hex4(r.last) + " of the PCI device " + name +
                       ": the controller is not used";
        }
    }
    return {};
}

namespace {

int real_set_slave(int fd, std::uint8_t slave)
{
    // Never I2C_SLAVE_FORCE: an address a kernel client holds stays its own.
    return ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(slave));
}

int real_transfer(int fd, bool read, std::uint8_t command, std::uint8_t* byte)
{
    i2c_smbus_data data{};
    data.byte = *byte;
    const int r = i2c_smbus_access(fd, read ? I2C_SMBUS_READ : I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data);
    if (r >= 0 && read) *byte = data.byte;
    return r;
}

constexpr I2c_Device_Calls real_calls{real_set_slave, real_transfer};
const I2c_Device_Calls* device_calls = &real_calls;

class Dev_I2c final : public Smbus_Adapter {
public:
    // Opened here, before the program gives back the group that may be what
    // lets it open the node, and held until the end.
    explicit Dev_I2c(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)), open_errno_(errno)
    {
        if (fd_.is_open()) ::fstat(fd_.get(), &opened_);
    }

    int read_byte_data(std::uint8_t slave, std::uint8_t command) override
    {
        if (const int e = select(slave); e < 0) return e;
        std::uint8_t byte = 0;
        return device_calls->transfer(fd_.get(), true, command, &byte) < 0 ? transfer_error() : byte;
    }
    int write_byte_data(std::uint8_t slave, std::uint8_t command, std::uint8_t value) override
    {
        if (const int e = select(slave); e < 0) return e;
        return device_calls->transfer(fd_.get(), false, command, &value) < 0 ? transfer_error() : 0;
    }
    int claim(std::uint8_t slave) override { return select(slave); }
    bool still_there() override
    {
        if (gone_) return false;
        // A node that never opened holds nothing: its error is said at each transfer.
        if (!fd_.is_open()) return true;
        struct stat now {};
        if (::stat(path_.c_str(), &now) == 0) {
            if (now.st_dev == opened_.st_dev && now.st_ino == opened_.st_ino && now.st_rdev == opened_.st_rdev) return true;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return true;  // not seen, so not gone
        }
        gone_ = true;
        fd_.reset();
        open_errno_ = ENODEV;
        return false;
    }
    std::string node() const override { return path_; }

private:
    // Asked before every transfer, not once a sequence: a kernel client
    // made at an address while a sequence runs (an administrator's
    // new_device, a driver loaded) gets no further byte from Korvex, which
    // may be a bank switch under that driver's reads.
    int select(std::uint8_t slave)
    {
        if (!fd_.is_open()) return -open_errno_;
        return device_calls->set_slave(fd_.get(), slave) < 0 ? -errno : 0;
    }
    // EBUSY is the claim's answer alone: the controller drivers give it for
    // a host they find busy (i2c-piix4, i2c-i801), which is a failed cycle.
    static int transfer_error() { return errno == EBUSY ? -EIO : -errno; }
    std::string path_;
    Fd fd_;
    int open_errno_ = 0;
    struct stat opened_ {};
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<Smbus_Adapter> Open_Dev_I2c(int number) { return Open_I2c_Device("/dev/i2c-" + std::to_string(number)); }
std::unique_ptr<Smbus_Adapter> Open_I2c_Device(std::string path) { return std::make_unique<Dev_I2c>(path); }
void Install_I2c_Device_Calls(const I2c_Device_Calls* calls) { device_calls = calls ? calls : &real_calls; }

std::string Dev_I2c_Problem(int number)
{
    const std::string path = "/dev/i2c-" + std::to_string(number);
    if (!fs::exists(path)) {
        // A kernel built without i2c-dev has neither the module nor its
        // entry in sysfs: no modprobe mends that.
        std::string release;
        std::getline(std::ifstream("/proc/sys/kernel/osrelease"), release);
        std::error_code ec;
        bool module = fs::exists("/sys/module/i2c_dev", ec);
        for (const auto& entry : fs::directory_iterator("/lib/modules/" + release + "/kernel/drivers/i2c", ec))
            module = module || entry.path().filename().string().starts_with("i2c-dev.ko");
        if (!release.empty() && !module && fs::exists("/lib/modules/" + release, ec))
            return path + " does not exist, and this kernel (" + release + ") has no module i2c-dev: boot a kernel "
                   "built with it (CONFIG_I2C_CHARDEV, as Debian's are)";
        return path + " does not exist: the module i2c-dev is not loaded; load it with: sudo modprobe i2c-dev (the "
               "package loads it at every boot through /usr/lib/modules-load.d/korvex-monitor.conf)";
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int why = errno;
    struct stat st {};
    ::stat(path.c_str(), &st);
    const group* g = getgrgid(st.st_gid);
    const std::string group_name = g ? g->gr_name : std::to_string(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string what = "cannot open " + path + " (group " + group_name + ", mode " + mode + "): " + std::strerror(why);
    if (why != EACCES && why != EPERM) return what;
    if (group_name != "i2c")
        return what + "; no udev rule gives it the group i2c (i2c-tools' /lib/udev/rules.d/60-i2c-tools.rules is "
               "missing or overridden in /etc/udev/rules.d): sudo apt install --reinstall i2c-tools";
    return what + "; korvex-cli is not set-group-id i2c as the package installs it: sudo dpkg-reconfigure "
           "korvex-monitor (or join the group: sudo usermod -aG i2c $USER, and log in again)";
}
