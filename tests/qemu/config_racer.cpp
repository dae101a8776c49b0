// The emulated-PC tests' racer: reads the first four bytes of one PCI
// function's configuration space through the kernel (its sysfs copy) as fast
// as it can, so that the kernel makes configuration cycles all the while,
// and counts the reads that differ from the first one. Ends on SIGTERM and
// prints "reads N wrong M". Usage: config_racer CONFIG_FILE
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

volatile std::sig_atomic_t stop = 0;
extern "C" void on_term(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return std::fprintf(stderr, "usage: config_racer CONFIG_FILE\n"), 2;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::perror(argv[1]), 1;
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    std::uint32_t first = 0, now = 0;
    if (pread(fd, &first, sizeof first, 0) != sizeof first) return std::perror("pread"), 1;
    unsigned long long reads = 1, wrong = 0;
    while (!stop) {
        if (pread(fd, &now, sizeof now, 0) != sizeof now) break;
        ++reads;
        wrong += now != first;
    }
    std::printf("reads %llu wrong %llu\n", reads, wrong);
    return 0;
}
