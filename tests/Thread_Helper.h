#pragma once
// The bus helper's serve loop on a thread of the test process, over the
// simulated PC that the test installed: a test can look at the machine and
// change it between two requests, as a real helper process would not let it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "helper/Serve.h"
#include "ui/Bus_Client.h"

// `requests`, where given, gets the helper's end of its request pipe: a
// test may poll it to see that the window has asked something.
inline Helper_Launcher Thread_Launcher(Serve_Setup setup, int* launches = nullptr, std::atomic<int>* requests_fd = nullptr)
{
    return [setup, launches, requests_fd](std::string& why) {
        Helper_Channel ch;
        int requests[2], replies[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
            why = "no pipe";
            return ch;
        }
        if (launches) ++*launches;
        if (requests_fd) *requests_fd = requests[0];
        auto serving = std::make_shared<std::thread>([setup, in = requests[0], out = replies[1]] {
            Serve(in, out, setup);
            close(in);
            close(out);
        });
        ch.to_helper = requests[1];
        ch.from_helper = replies[0];
        ch.finish = [serving](std::chrono::milliseconds) {
            if (serving->joinable()) serving->join();
        };
        return ch;
    };
}
