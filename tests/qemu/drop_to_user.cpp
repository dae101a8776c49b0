// Runs a program as another user, for the emulated-PC tests: as an
// unprivileged user with no capabilities, or (--keep-caps) holding only
// CAP_SYS_RAWIO and CAP_SYS_ADMIN as ambient capabilities, as the package's
// `setcap cap_sys_rawio,cap_sys_admin+ep` gives them.
// Usage: drop_to_user UID [--keep-caps] PROGRAM [ARG...]
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int capset_only(unsigned cap_bits)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = data[0].inheritable = cap_bits;
    return static_cast<int>(syscall(SYS_capset, &header, data));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: drop_to_user UID [--keep-caps] PROGRAM [ARG...]\n");
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    int next = 2;
    const bool keep_caps = std::strcmp(argv[next], "--keep-caps") == 0;
    if (keep_caps) ++next;
    if (next >= argc) return 2;

    if (keep_caps && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return perror("keepcaps"), 1;
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return perror("drop"), 1;
    if (keep_caps) {
        if (capset_only(1u << CAP_SYS_RAWIO | 1u << CAP_SYS_ADMIN) != 0) return perror("capset"), 1;
        for (const int cap : {CAP_SYS_RAWIO, CAP_SYS_ADMIN})
            if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return perror("ambient"), 1;
    }
    execv(argv[next], argv + next);
    perror("exec");
    return 127;
}
