/* Runs a program N times, one after the other, and prints each run's CPU
 * (user + system, from wait4's rusage), wall time, peak resident memory, and
 * what the CPU went to (minor page faults, user and system time apart):
 * "run MS_CPU MS_WALL KB_PEAK STATUS MINFLT MS_USER MS_SYS". The program's
 * output goes nowhere.
 * Usage: korvex-rusage-run N PROGRAM [ARGS...] */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double ms(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

int main(int argc, char **argv)
{
    if (argc < 3) return fprintf(stderr, "usage: korvex-rusage-run N PROGRAM [ARGS...]\n"), 2;
    const int n = atoi(argv[1]);
    for (int i = 0; i < n; ++i) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        struct rusage u;
        if (pid < 0 || wait4(pid, &status, 0, &u) != pid) return perror("wait4"), 1;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        printf("run %.3f %.3f %ld %d %ld %.3f %.3f\n", ms(u.ru_utime) + ms(u.ru_stime),
               (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6, u.ru_maxrss,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), u.ru_minflt,
               ms(u.ru_utime), ms(u.ru_stime));
    }
    return 0;
}
