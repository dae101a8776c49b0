#pragma once
// Another program holding a named lock: a child process with the flock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class Lock_Holder {
public:
    explicit Lock_Holder(const std::string& path)
    {
        int ready[2], go[2];
        // Close-on-exec: a program the test starts later must not keep the holder waiting.
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            const int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0666);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(1);
            (void)!read(go[0], &c, 1);  // until the parent lets go
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        holding_ = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~Lock_Holder() { release(); }

    bool holding() const { return holding_; }

    void release()
    {
        if (go_ >= 0) close(go_);
        go_ = -1;
        reap();
    }
    void kill_hard()
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        reap();
    }

private:
    void reap()
    {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int go_ = -1;
    bool holding_ = false;
};
