#include "helper/bus/Privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The highest capability this kernel knows: PR_CAPBSET_READ refuses every
// one past it. Asked of the kernel itself, since a hardened service may not
// see /proc/sys; by halves, ten questions instead of one per capability.
int last_capability()
{
    int known = 0, unknown = 1024;
    while (unknown - known > 1) {
        const int mid = known + (unknown - known) / 2;
        (prctl(PR_CAPBSET_READ, mid, 0, 0, 0) >= 0 ? known : unknown) = mid;
    }
    return known;
}

}  // namespace

std::string Drop_Capability(int cap)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2]{};
    if (syscall(SYS_capget, &header, sets) != 0) return std::string("capabilities could not be read: ") + std::strerror(errno);
    const unsigned word = static_cast<unsigned>(cap) / 32, bit = 1u << (static_cast<unsigned>(cap) % 32);
    if (((sets[word].effective | sets[word].permitted) & bit) == 0) return {};
    sets[word].effective &= ~bit;
    sets[word].permitted &= ~bit;
    sets[word].inheritable &= ~bit;
    if (syscall(SYS_capset, &header, sets) != 0) return std::string("a capability could not be dropped: ") + std::strerror(errno);
    return {};
}

std::string Drop_Capabilities_Keeping_Group()
{
    std::string problem;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        problem = std::string("no_new_privs: ") + std::strerror(errno);
    // The bounding set first, while CAP_SETPCAP (if we have it) is still
    // effective; once for the process: emptied, it stays empty, and each
    // walk of it is some forty prctl calls.
    // Without CAP_SETPCAP every drop would be refused: none is asked for.
    static bool bounding_done = false;
    const auto may_drop = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct held[2]{};
        return syscall(SYS_capget, &header, held) == 0 && (held[0].effective & (1u << CAP_SETPCAP)) != 0;
    };
    if (!bounding_done && may_drop()) {
        const int last = last_capability();
        for (int cap = 0; cap <= last; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        bounding_done = true;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (syscall(SYS_capset, &header, none) != 0)
        problem = std::string("capabilities could not be dropped: ") + std::strerror(errno);
    return problem;
}

std::string Drop_All_Capabilities()
{
    std::string problem = Drop_Capabilities_Keeping_Group();
    // A set-group-id bit (the package's group i2c, for the kernel's adapter)
    // goes with them: the user's own group in all three ids again.
    const gid_t own = getgid();
    if (getegid() != own && setresgid(own, own, own) != 0)
        problem = std::string("the set-group-id group could not be given back: ") + std::strerror(errno);
    return problem;
}

Capability_Sets Read_Capability_Sets()
{
    Capability_Sets s;
    std::ifstream in("/proc/thread-self/status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        unsigned long long value = 0;
        fields >> key >> std::hex >> value;
        if (key == "CapInh:") s.inheritable = value;
        else if (key == "CapPrm:") s.permitted = value;
        else if (key == "CapEff:") s.effective = value;
        else if (key == "CapBnd:") s.bounding = value;
        else if (key == "CapAmb:") s.ambient = value;
    }
    return s;
}
